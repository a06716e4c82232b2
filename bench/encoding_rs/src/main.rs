// SPDX-License-Identifier: MIT
// Decodes FILE (EUC-KR, which encoding_rs takes as code page 949) to UTF-8
// into OUT, 64 KiB at a time, skipping bytes that are not CP949.
// With --in-memory FILE: reads FILE whole, decodes it once in memory in
// spans of 64 KiB into one buffer, and prints the ns per input byte that took.
use std::io::{Read, Write};

// Decodes `input` whole into `out`, a span at a time; the bytes written.
fn decode_spans(input: &[u8], out: &mut [u8]) -> usize {
    let mut decoder = encoding_rs::EUC_KR.new_decoder_without_bom_handling();
    let mut written_all = 0;
    for (k, span) in input.chunks(1 << 16).enumerate() {
        let last = (k + 1) * (1 << 16) >= input.len();
        let mut from = 0;
        loop {
            let (result, read, written) = decoder.decode_to_utf8_without_replacement(&span[from..], out, last);
            written_all += written;
            from += read;
            match result {
                encoding_rs::DecoderResult::InputEmpty => break,
                encoding_rs::DecoderResult::OutputFull => continue,
                encoding_rs::DecoderResult::Malformed(_, _) => continue,
            }
        }
    }
    written_all
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    if args[1] == "--in-memory" {
        let input = std::fs::read(&args[2]).expect("input");
        let mut out = vec![0u8; 3 * (1 << 16) + 16];
        let start = std::time::Instant::now();
        let written = decode_spans(&input, &mut out);
        let ns = start.elapsed().as_nanos() as f64 / input.len() as f64;
        println!("{:.4} {}", ns, written);
        return;
    }
    let mut input = std::fs::File::open(&args[1]).expect("input");
    let mut output = std::io::BufWriter::with_capacity(1 << 16, std::fs::File::create(&args[2]).expect("output"));
    let mut decoder = encoding_rs::EUC_KR.new_decoder_without_bom_handling();
    let mut buf = vec![0u8; 1 << 16];
    let mut out = vec![0u8; 3 * (1 << 16) + 16];
    loop {
        let n = input.read(&mut buf).expect("read");
        let last = n == 0;
        let mut from = 0;
        loop {
            let (result, read, written) = decoder.decode_to_utf8_without_replacement(&buf[from..n], &mut out, last);
            output.write_all(&out[..written]).expect("write");
            from += read;
            match result {
                encoding_rs::DecoderResult::InputEmpty => break,
                encoding_rs::DecoderResult::OutputFull => continue,
                encoding_rs::DecoderResult::Malformed(_, _) => continue,
            }
        }
        if last { break; }
    }
    output.flush().expect("flush");
}
