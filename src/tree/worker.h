// SPDX-License-Identifier: MIT
// A worker of --hosts: started by GNU parallel on a host with a batch of
// files on its standard input, it copies them with its own threads and
// tells each outcome as a record on its standard output.
#pragma once

namespace cp949::tree {

class job_queue;

// argv: PROGRAM --tree-worker VERSION HEX-OLD HEX-NEW HEX-MARKER FLAGS JOBS.
// The exit status: 0, 2 for a wrong command line, 3 for another version.
// `queue` is the one the signal thread wakes.
int worker_main(int argc, char** argv, bool as_root, job_queue& queue);

}  // namespace cp949::tree
