// SPDX-License-Identifier: MIT
// cp949._cp949: the decoding core for Python. decode() writes the str's own
// storage from the core's code-point form (a str of 2-byte units made for
// the longest result, shrunk, or narrowed to 1-byte units where every
// character is below U+0100); to_utf8() writes a bytes object from the
// UTF-8 form. Both release the interpreter lock for inputs of 32 KiB or
// more. An input with bad units, unless they are ignored, is decoded again
// unit by unit: the text between the units, and for each unit what the
// error handler says, resuming where it says. encode() reads a str's own
// 1-, 2- or 4-byte units into the core up to each character CP949 lacks;
// from_utf8() takes UTF-8 bytes through the UTF-8 encoding core.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "core/decode.h"
#include "core/decode_ucs2.h"
#include "core/encode.h"
#include "core/encode_units.h"
#include "core/paths.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

using cp949::bad_kind;
using cp949::bad_unit;
using cp949::decode_result;
using cp949::decode_state;

// Spans of the input: the records of one fit in a small array.
constexpr std::size_t span = std::size_t{1} << 16;
// Inputs from this size on are decoded without the interpreter lock.
constexpr Py_ssize_t release_from = 32 * 1024;

const char* const codec_name = "libcp949";

cp949::decode_path utf8_path;
// cp949.BadUnit: (offset, bytes, kind), a tuple with names, made in C (a
// namedtuple's constructor, called for each unit, took most of the time
// of bad_units on input full of bad bytes).
PyTypeObject* bad_unit_type;
// Whether decode() takes the code-point form's AVX-512 kernel where the
// processor has it: unless CP949_PATH names a path other than avx512vbmi2.
bool ucs2_wide = true;

// Where one bad unit stands in the input, and what it replaces: a pair is
// its two bytes, but where its second byte is an ASCII byte, which the
// core keeps as text, or where the input ended after the lead byte, the
// lead byte alone.
struct unit_span {
    Py_ssize_t start, end;
};

unit_span span_of(const bad_unit& u, Py_ssize_t base, Py_ssize_t total)
{
    const Py_ssize_t at = base + u.at;
    if (u.kind == bad_kind::lone_byte)
        return {at, at + 1};
    return {at - 1, u.second >= 0x80 && at < total ? at + 1 : at};
}

const char* reason_of(const bad_unit& u, Py_ssize_t at, Py_ssize_t total)
{
    if (u.kind == bad_kind::lone_byte)
        return "byte that starts no character";
    return at >= total ? "incomplete multibyte sequence" : "illegal multibyte sequence";
}

// A growing buffer of malloc, usable without the interpreter lock.
template <class T>
struct buffer {
    T* p = nullptr;
    std::size_t len = 0, cap = 0;
    buffer() = default;
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;
    ~buffer() { std::free(p); }
    bool reserve(std::size_t more)
    {
        if (cap - len >= more)
            return true;
        std::size_t want = cap * 2 > len + more ? cap * 2 : len + more;
        void* q = std::realloc(p, want * sizeof(T));
        if (q == nullptr)
            return false;
        p = static_cast<T*>(q);
        cap = want;
        return true;
    }
};

struct input {
    Py_buffer view{};
    bool ok = false;
    explicit input(PyObject* data) { ok = PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) == 0; }
    ~input()
    {
        if (ok)
            PyBuffer_Release(&view);
    }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(view.buf); }
    Py_ssize_t size() const { return view.len; }
};

enum class policy { strict, ignore, replace, handler };

policy policy_of(const char* errors)
{
    if (errors == nullptr || std::strcmp(errors, "strict") == 0)
        return policy::strict;
    if (std::strcmp(errors, "ignore") == 0)
        return policy::ignore;
    if (std::strcmp(errors, "replace") == 0)
        return policy::replace;
    return policy::handler;
}

// ---- What a decoding writes: a str's code points or UTF-8 bytes.

// Code points, for a str made at the end (PyUnicode_FromKindAndData finds
// its kind).
struct code_points {
    buffer<Py_UCS4> text;
    buffer<std::uint16_t> scratch;

    // The units of in[a, b), which hold no bad unit.
    bool text_of(const unsigned char* in, std::size_t a, std::size_t b)
    {
        const std::size_t n = b - a;
        if (!scratch.reserve(cp949::decode_ucs2_out_room(n)) || !text.reserve(n))
            return false;
        buffer<bad_unit> bad;
        if (!bad.reserve(cp949::decode_bad_room(n)))
            return false;
        decode_state state;
        const decode_result r = cp949::decode_ucs2(state, in + a, n, scratch.p, bad.p, ucs2_wide);
        for (std::size_t k = 0; k < r.written; ++k)
            text.p[text.len++] = scratch.p[k];
        return true;
    }
    bool replacement_char()
    {
        if (!text.reserve(1))
            return false;
        text.p[text.len++] = 0xFFFD;
        return true;
    }
    bool put(PyObject* s)
    {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
        if (!text.reserve(static_cast<std::size_t>(n))) {
            PyErr_NoMemory();
            return false;
        }
        const int kind = PyUnicode_KIND(s);
        const void* data = PyUnicode_DATA(s);
        for (Py_ssize_t k = 0; k < n; ++k)
            text.p[text.len++] = PyUnicode_READ(kind, data, k);
        return true;
    }
    PyObject* result()
    {
        return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text.p, static_cast<Py_ssize_t>(text.len));
    }
};

struct utf8_bytes {
    buffer<unsigned char> text;

    bool text_of(const unsigned char* in, std::size_t a, std::size_t b)
    {
        const std::size_t n = b - a;
        if (!text.reserve(cp949::decode_out_room(n)))
            return false;
        buffer<bad_unit> bad;
        if (!bad.reserve(cp949::decode_bad_room(n)))
            return false;
        decode_state state;
        text.len += cp949::decode(state, in + a, n, text.p + text.len, bad.p, utf8_path).written;
        return true;
    }
    bool replacement_char()
    {
        if (!text.reserve(3))
            return false;
        std::memcpy(text.p + text.len, "\xEF\xBF\xBD", 3);
        text.len += 3;
        return true;
    }
    // The handler's text in UTF-8; surrogateescape's surrogates become the
    // bytes they stand for.
    bool put(PyObject* s)
    {
        PyObject* b = PyUnicode_AsEncodedString(s, "utf-8", "surrogateescape");
        if (b == nullptr)
            return false;
        const Py_ssize_t n = PyBytes_GET_SIZE(b);
        const bool ok = text.reserve(static_cast<std::size_t>(n));
        if (ok) {
            std::memcpy(text.p + text.len, PyBytes_AS_STRING(b), static_cast<std::size_t>(n));
            text.len += static_cast<std::size_t>(n);
        } else {
            PyErr_NoMemory();
        }
        Py_DECREF(b);
        return ok;
    }
    PyObject* result()
    {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(text.p), static_cast<Py_ssize_t>(text.len));
    }
};

// The UnicodeDecodeError of a call, made once and moved from unit to unit,
// as Python's own codecs do.
struct decode_error {
    PyObject* exc = nullptr;
    ~decode_error() { Py_XDECREF(exc); }
    bool set(PyObject* data, Py_ssize_t start, Py_ssize_t end, const char* reason)
    {
        if (exc == nullptr) {
            exc = PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", codec_name, data, start, end, reason);
            return exc != nullptr;
        }
        return PyUnicodeDecodeError_SetStart(exc, start) == 0 && PyUnicodeDecodeError_SetEnd(exc, end) == 0 &&
            PyUnicodeDecodeError_SetReason(exc, reason) == 0;
    }
};

// The slow way: the input unit by unit from the start, the bad units as
// the policy says. Sets `consumed` (all but a lead byte that waits at the
// end unless `final`). Returns the result, or nullptr with an exception.
template <class Output>
PyObject* decode_by_units(PyObject* data, const input& in, policy pol, const char* errors, bool final,
                          Py_ssize_t& consumed)
{
    const unsigned char* const bytes = in.bytes();
    const Py_ssize_t n = in.size();
    Output out;
    decode_error error;
    PyObject* handler = nullptr;
    if (pol == policy::handler && (handler = PyCodec_LookupError(errors)) == nullptr)
        return nullptr;
    buffer<unsigned char> scratch;
    buffer<bad_unit> bad;
    if (!scratch.reserve(cp949::decode_out_room(span)) || !bad.reserve(cp949::decode_bad_room(span))) {
        Py_XDECREF(handler);
        return PyErr_NoMemory();
    }
    auto fail = [&]() -> PyObject* {
        Py_XDECREF(handler);
        return nullptr;
    };
    Py_ssize_t pos = 0;
    for (;;) {
        // The records of the next span, the decoding started afresh at pos.
        const Py_ssize_t span_end = n - pos > static_cast<Py_ssize_t>(span) ? pos + static_cast<Py_ssize_t>(span) : n;
        const bool last = span_end == n;
        decode_state state;
        const decode_result r =
            cp949::decode(state, bytes + pos, static_cast<std::size_t>(span_end - pos), scratch.p, bad.p, utf8_path);
        std::size_t records = r.bad;
        const std::size_t before_end = records;
        if (last && final)
            records += cp949::decode_end(state, bad.p + records);
        // A lead byte that waits starts the next span (or stays unread).
        const Py_ssize_t limit = state.pending_lead >= 0 ? span_end - 1 : span_end;
        Py_ssize_t cur = pos;
        bool moved = false;  // the handler resumed elsewhere than the unit's end
        for (std::size_t k = 0; k < records; ++k) {
            const Py_ssize_t base = k < before_end ? pos : span_end;
            const unit_span u = span_of(bad.p[k], base, n);
            if (!out.text_of(bytes, static_cast<std::size_t>(cur), static_cast<std::size_t>(u.start)))
                return PyErr_NoMemory(), fail();
            if (pol == policy::ignore) {
                cur = u.end;
                continue;
            }
            if (pol == policy::replace) {
                if (!out.replacement_char())
                    return PyErr_NoMemory(), fail();
                cur = u.end;
                continue;
            }
            if (!error.set(data, u.start, u.end, reason_of(bad.p[k], base + bad.p[k].at, n)))
                return fail();
            if (pol == policy::strict) {
                PyErr_SetObject(PyExceptionInstance_Class(error.exc), error.exc);
                return fail();
            }
            PyObject* res = PyObject_CallOneArg(handler, error.exc);
            if (res == nullptr)
                return fail();
            PyObject* rep = nullptr;
            Py_ssize_t newpos = 0;
            if (!PyTuple_Check(res) ||
                !PyArg_ParseTuple(res, "Un;decoding error handler must return (str, int) tuple", &rep, &newpos)) {
                if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_TypeError)) {
                    PyErr_Clear();
                    PyErr_SetString(PyExc_TypeError, "decoding error handler must return (str, int) tuple");
                }
                Py_DECREF(res);
                return fail();
            }
            const bool put = out.put(rep);
            Py_DECREF(res);
            if (!put)
                return fail();
            if (newpos < 0)
                newpos += n;
            if (newpos < 0 || newpos > n) {
                PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", newpos);
                return fail();
            }
            cur = newpos;
            if (newpos != u.end) {
                moved = true;
                break;
            }
        }
        if (!moved) {
            if (cur < limit && !out.text_of(bytes, static_cast<std::size_t>(cur), static_cast<std::size_t>(limit)))
                return PyErr_NoMemory(), fail();
            cur = cur > limit ? cur : limit;
        }
        pos = cur;
        if (!moved && last) {
            consumed = pos;
            break;
        }
        if (pos >= n) {
            consumed = n;
            break;
        }
    }
    Py_XDECREF(handler);
    return out.result();
}

// ---- The fast ways.

// A large result is written to memory the system has just mapped, and
// faulting it in 4 KiB at a time costs about as much as decoding it (0.45
// ns a byte here, in a virtual machine): where transparent huge pages are
// given on request, the result's whole 2 MiB pages are asked for as such.
void prefer_huge_pages(void* p, std::size_t len)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    if (len < 2 * huge)
        return;
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + len) & ~(huge - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint: its failure changes nothing
#else
    (void)p;
    (void)len;
#endif
}

// Whether any of the units is U+0100 or above; else their largest.
std::uint16_t largest_unit(const std::uint16_t* u, std::size_t n, bool& wide)
{
    std::uint16_t most = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (u[k] > 0xFF) {
            wide = true;
            return u[k];
        }
        most = u[k] > most ? u[k] : most;
    }
    wide = false;
    return most;
}

// The str of the input straight from the core, or nullptr without an
// exception where a unit is bad and not to be ignored.

// Decodes all of `in` a span at a time into `out` by `decode_span`, the
// interpreter lock let go for a large input; stops at the first span with a
// bad unit unless `ignore`. Returns whether it stopped there.
template <class Unit, class Decode>
bool decode_all(const input& in, Unit* out, bad_unit* bad, bool ignore, bool final, decode_state& state,
                std::size_t& written, bool& has_bad, Decode decode_span)
{
    const Py_ssize_t n = in.size();
    bool stopped = false;
    auto run = [&] {
        for (Py_ssize_t pos = 0; pos < n;) {
            const std::size_t m = n - pos > static_cast<Py_ssize_t>(span) ? span : static_cast<std::size_t>(n - pos);
            const decode_result r = decode_span(state, in.bytes() + pos, m, out + written, bad);
            written += r.written;
            pos += static_cast<Py_ssize_t>(m);
            if (r.bad != 0) {
                has_bad = true;
                if (!ignore) {
                    stopped = true;
                    return;
                }
            }
        }
        if (final && cp949::decode_end(state, bad) != 0) {
            has_bad = true;
            stopped = !ignore;
        }
    };
    if (n >= release_from) {
        Py_BEGIN_ALLOW_THREADS run();
        Py_END_ALLOW_THREADS
    } else {
        run();
    }
    return stopped;
}

PyObject* decode_fast(const input& in, bool ignore, bool final, Py_ssize_t& consumed, bool& has_bad)
{
    const Py_ssize_t n = in.size();
    has_bad = false;
    PyObject* s = PyUnicode_New(n, 0xFFFF);
    if (s == nullptr)
        return nullptr;
    const std::size_t room = static_cast<std::size_t>(n) < span ? static_cast<std::size_t>(n) : span;
    bad_unit* bad = static_cast<bad_unit*>(std::malloc(cp949::decode_bad_room(room) * sizeof(bad_unit)));
    if (bad == nullptr) {
        Py_DECREF(s);
        return PyErr_NoMemory();
    }
    std::uint16_t* const out = PyUnicode_2BYTE_DATA(s);
    prefer_huge_pages(out, static_cast<std::size_t>(n) * 2);
    std::size_t written = 0;
    decode_state state;
    const bool stopped = decode_all(in, out, bad, ignore, final, state, written, has_bad,
                                    [](decode_state& st, const unsigned char* p, std::size_t m, std::uint16_t* o,
                                       bad_unit* b) { return cp949::decode_ucs2(st, p, m, o, b, ucs2_wide); });
    std::free(bad);
    if (stopped) {
        Py_DECREF(s);
        return nullptr;
    }
    consumed = state.pending_lead >= 0 ? n - 1 : n;
    bool wide;
    const std::uint16_t most = largest_unit(out, written, wide);
    if (wide) {
        if (written != static_cast<std::size_t>(n) && PyUnicode_Resize(&s, static_cast<Py_ssize_t>(written)) != 0)
            return nullptr;
        return s;
    }
    PyObject* narrow = PyUnicode_New(static_cast<Py_ssize_t>(written), most);
    if (narrow != nullptr) {
        Py_UCS1* to = PyUnicode_1BYTE_DATA(narrow);
        for (std::size_t k = 0; k < written; ++k)
            to[k] = static_cast<Py_UCS1>(out[k]);
    }
    Py_DECREF(s);
    return narrow;
}

PyObject* to_utf8_fast(const input& in, bool ignore, bool final, Py_ssize_t& consumed, bool& has_bad)
{
    const Py_ssize_t n = in.size();
    has_bad = false;
    if (static_cast<std::size_t>(n) > (PY_SSIZE_T_MAX - cp949::decode_out_room(0)) / 3 * 2)
        return PyErr_NoMemory();
    PyObject* b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(cp949::decode_out_room(n)));
    if (b == nullptr)
        return nullptr;
    const std::size_t room = static_cast<std::size_t>(n) < span ? static_cast<std::size_t>(n) : span;
    bad_unit* bad = static_cast<bad_unit*>(std::malloc(cp949::decode_bad_room(room) * sizeof(bad_unit)));
    if (bad == nullptr) {
        Py_DECREF(b);
        return PyErr_NoMemory();
    }
    auto* const out = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(b));
    prefer_huge_pages(out, cp949::decode_out_room(n));
    std::size_t written = 0;
    decode_state state;
    const bool stopped = decode_all(in, out, bad, ignore, final, state, written, has_bad,
                                    [](decode_state& st, const unsigned char* p, std::size_t m, unsigned char* o,
                                       bad_unit* b) { return cp949::decode(st, p, m, o, b, utf8_path); });
    std::free(bad);
    if (stopped) {
        Py_DECREF(b);
        return nullptr;
    }
    consumed = state.pending_lead >= 0 ? n - 1 : n;
    if (_PyBytes_Resize(&b, static_cast<Py_ssize_t>(written)) != 0)
        return nullptr;
    return b;
}

// ---- Encoding: a str, or UTF-8 bytes, to CP949.

// How an encoding treats a character CP949 lacks: the names Python's codecs
// give, those that need no call in the loop itself.
enum class encode_errors { strict, ignore, replace, xmlcharref, backslash, handler };

encode_errors encode_errors_of(const char* errors)
{
    if (errors == nullptr || std::strcmp(errors, "strict") == 0)
        return encode_errors::strict;
    if (std::strcmp(errors, "ignore") == 0)
        return encode_errors::ignore;
    if (std::strcmp(errors, "replace") == 0)
        return encode_errors::replace;
    if (std::strcmp(errors, "xmlcharrefreplace") == 0)
        return encode_errors::xmlcharref;
    if (std::strcmp(errors, "backslashreplace") == 0)
        return encode_errors::backslash;
    return encode_errors::handler;
}

const char* const lacking_reason = "illegal multibyte sequence";

// A bytes object written in place and grown as needed; finish() gives it
// at its length.
struct out_bytes {
    PyObject* b = nullptr;
    std::size_t len = 0, cap = 0;
    out_bytes() = default;
    out_bytes(const out_bytes&) = delete;
    out_bytes& operator=(const out_bytes&) = delete;
    ~out_bytes() { Py_XDECREF(b); }
    bool reserve(std::size_t more)
    {
        if (cap - len >= more)
            return true;
        const std::size_t want = cap * 2 > len + more ? cap * 2 : len + more;
        if (want > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
            PyErr_NoMemory();
            return false;
        }
        if (b == nullptr)
            b = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(want));
        else if (_PyBytes_Resize(&b, static_cast<Py_ssize_t>(want)) != 0)
            b = nullptr;
        if (b == nullptr)
            return false;
        cap = want;
        prefer_huge_pages(PyBytes_AS_STRING(b), want);
        return true;
    }
    unsigned char* at() { return reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(b)) + len; }
    bool put(const char* p, std::size_t n)
    {
        if (!reserve(n))
            return false;
        std::memcpy(at(), p, n);
        len += n;
        return true;
    }
    PyObject* finish()
    {
        if (!reserve(0) || (b == nullptr && !reserve(1)))
            return nullptr;
        if (_PyBytes_Resize(&b, static_cast<Py_ssize_t>(len)) != 0) {
            b = nullptr;
            return nullptr;
        }
        PyObject* r = b;
        b = nullptr;
        return r;
    }
};

// Whether the str's storage is there to read: before Python 3.12 a str
// made by the old wide-character API gets it only when asked.
bool ready(PyObject* s)
{
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_READY(s) == 0;
#else
    static_cast<void>(s);
    return true;
#endif
}

// Encodes the units [from, to) of a str's storage (kind 1, 2 or 4) to
// out, which has the room for them; the interpreter lock let go for a long
// run (the str, held by the caller, does not change).
cp949::units_result encode_str_units(int kind, const void* data, Py_ssize_t from, Py_ssize_t to, unsigned char* out)
{
    const std::size_t n = static_cast<std::size_t>(to - from);
    auto run = [&] {
        if (kind == PyUnicode_1BYTE_KIND)
            return cp949::encode_units(static_cast<const std::uint8_t*>(data) + from, n, out);
        if (kind == PyUnicode_2BYTE_KIND)
            return cp949::encode_units(static_cast<const std::uint16_t*>(data) + from, n, out);
        return cp949::encode_units(static_cast<const std::uint32_t*>(data) + from, n, out);
    };
    if (to - from < release_from)
        return run();
    cp949::units_result r;
    Py_BEGIN_ALLOW_THREADS r = run();
    Py_END_ALLOW_THREADS return r;
}

// What the built-in handlers write for the character cp: '?', "&#233;",
// "\xe9", "\u20ac" or "\U0001f600". Returns its length in `text`.
std::size_t builtin_text(encode_errors e, Py_UCS4 cp, char* text)
{
    switch (e) {
    case encode_errors::replace:
        text[0] = '?';
        return 1;
    case encode_errors::xmlcharref:
        return static_cast<std::size_t>(std::snprintf(text, 16, "&#%u;", static_cast<unsigned>(cp)));
    case encode_errors::backslash:
        if (cp < 0x100)
            return static_cast<std::size_t>(std::snprintf(text, 16, "\\x%02x", static_cast<unsigned>(cp)));
        if (cp < 0x10000)
            return static_cast<std::size_t>(std::snprintf(text, 16, "\\u%04x", static_cast<unsigned>(cp)));
        return static_cast<std::size_t>(std::snprintf(text, 16, "\\U%08x", static_cast<unsigned>(cp)));
    default:
        return 0;
    }
}

// Raises the UnicodeEncodeError of the character at `at` of `s`.
void raise_lacking(PyObject* s, Py_ssize_t at)
{
    PyObject* exc = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", codec_name, s, at, at + 1, lacking_reason);
    if (exc != nullptr) {
        PyErr_SetObject(PyExceptionInstance_Class(exc), exc);
        Py_DECREF(exc);
    }
}

// A handler's replacement text, encoded as Python's multibyte codecs do:
// strictly (a character CP949 lacks raises, the error naming the
// replacement).
bool put_replacement_str(out_bytes& out, PyObject* rep)
{
    if (!ready(rep))
        return false;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(rep);
    if (!out.reserve(cp949::encode_units_out_room(static_cast<std::size_t>(n))))
        return false;
    const cp949::units_result r = encode_str_units(PyUnicode_KIND(rep), PyUnicode_DATA(rep), 0, n, out.at());
    if (r.status != cp949::units_status::done) {
        raise_lacking(rep, static_cast<Py_ssize_t>(r.read));
        return false;
    }
    out.len += r.written;
    return true;
}

// The handler's answer, (str or bytes, position), into out; the position,
// a negative one counted from the end, in newpos. False with an exception.
bool take_handler_answer(PyObject* res, Py_ssize_t n, out_bytes& out, Py_ssize_t& newpos)
{
    if (!PyTuple_Check(res) || PyTuple_GET_SIZE(res) != 2 ||
        !(PyUnicode_Check(PyTuple_GET_ITEM(res, 0)) || PyBytes_Check(PyTuple_GET_ITEM(res, 0))) ||
        !PyLong_Check(PyTuple_GET_ITEM(res, 1))) {
        PyErr_SetString(PyExc_TypeError, "encoding error handler must return (str, int) tuple");
        return false;
    }
    PyObject* rep = PyTuple_GET_ITEM(res, 0);
    Py_ssize_t pos = PyLong_AsSsize_t(PyTuple_GET_ITEM(res, 1));
    if (pos == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            return false;
        PyErr_Clear();
        PyErr_SetString(PyExc_IndexError, "position from error handler out of bounds");
        return false;
    }
    if (pos < 0)
        pos += n;
    if (pos < 0 || pos > n) {
        PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", pos);
        return false;
    }
    if (PyBytes_Check(rep)) {
        if (!out.put(PyBytes_AS_STRING(rep), static_cast<std::size_t>(PyBytes_GET_SIZE(rep))))
            return false;
    } else if (!put_replacement_str(out, rep)) {
        return false;
    }
    newpos = pos;
    return true;
}

// The UnicodeEncodeError of a call, made once and moved from character to
// character, as Python's own codecs do.
struct encode_error {
    PyObject* exc = nullptr;
    ~encode_error() { Py_XDECREF(exc); }
    bool set(PyObject* s, Py_ssize_t start)
    {
        if (exc == nullptr) {
            exc = PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", codec_name, s, start, start + 1,
                                        lacking_reason);
            return exc != nullptr;
        }
        return PyUnicodeEncodeError_SetStart(exc, start) == 0 && PyUnicodeEncodeError_SetEnd(exc, start + 1) == 0;
    }
};

// A str to CP949: the core over the str's own units up to each character
// CP949 lacks, which the errors handler decides.
PyObject* encode_str(PyObject* s, const char* errors)
{
    if (!ready(s))
        return nullptr;
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    // ASCII is its own CP949: the str's bytes are the result.
    if (PyUnicode_IS_ASCII(s))
        return PyBytes_FromStringAndSize(static_cast<const char*>(PyUnicode_DATA(s)), n);
    const int kind = PyUnicode_KIND(s);
    const void* const data = PyUnicode_DATA(s);
    const encode_errors how = encode_errors_of(errors);
    out_bytes out;
    encode_error error;
    PyObject* handler = nullptr;
    auto fail = [&]() -> PyObject* {
        Py_XDECREF(handler);
        return nullptr;
    };
    Py_ssize_t pos = 0;
    for (;;) {
        if (!out.reserve(cp949::encode_units_out_room(static_cast<std::size_t>(n - pos))))
            return fail();
        const cp949::units_result r = encode_str_units(kind, data, pos, n, out.at());
        out.len += r.written;
        if (r.status != cp949::units_status::lacking)
            break;
        const Py_ssize_t at = pos + static_cast<Py_ssize_t>(r.read);
        if (how == encode_errors::strict) {
            raise_lacking(s, at);
            return fail();
        }
        if (how != encode_errors::handler) {
            char text[16];
            if (!out.put(text, builtin_text(how, PyUnicode_READ(kind, data, at), text)))
                return fail();
            pos = at + 1;
            continue;
        }
        if (handler == nullptr && (handler = PyCodec_LookupError(errors)) == nullptr)
            return fail();
        if (!error.set(s, at))
            return fail();
        PyObject* res = PyObject_CallOneArg(handler, error.exc);
        if (res == nullptr)
            return fail();
        const bool ok = take_handler_answer(res, n, out, pos);
        Py_DECREF(res);
        if (!ok)
            return fail();
    }
    Py_XDECREF(handler);
    return out.finish();
}

const char* const kw_encode[] = {"text", "errors", nullptr};

PyObject* py_encode(PyObject*, PyObject* args, PyObject* kwargs)
{
    PyObject* s;
    const char* errors = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|z:encode", const_cast<char**>(kw_encode), &s, &errors))
        return nullptr;
    return encode_str(s, errors);
}

// UTF-8 bytes to CP949 by the UTF-8 core, a unit CP949 cannot take at a
// time. The built-in handlers that both directions know are done here;
// 'strict', and any other handler, at the first such unit, take the way
// that the text itself would: the bytes decoded by Python's UTF-8 decoder
// with the handler (raising UnicodeDecodeError where it does), a BOM at
// the start dropped as the core drops it, and that str encoded with it.
PyObject* utf8_by_python(const input& in, const char* errors)
{
    PyObject* s = PyUnicode_Decode(reinterpret_cast<const char*>(in.bytes()), in.size(), "utf-8", errors);
    if (s == nullptr)
        return nullptr;
    if (PyUnicode_GET_LENGTH(s) != 0 && PyUnicode_READ_CHAR(s, 0) == 0xFEFF && in.size() >= 3 &&
        std::memcmp(in.bytes(), "\xEF\xBB\xBF", 3) == 0) {
        PyObject* rest = PyUnicode_Substring(s, 1, PyUnicode_GET_LENGTH(s));
        Py_DECREF(s);
        if (rest == nullptr)
            return nullptr;
        s = rest;
    }
    PyObject* r = encode_str(s, errors);
    Py_DECREF(s);
    return r;
}

// The bytes of one UTF-8 character's form.
std::size_t utf8_length_of(std::uint32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

const char* const kw_from_utf8[] = {"data", "errors", nullptr};

PyObject* py_from_utf8(PyObject*, PyObject* args, PyObject* kwargs)
{
    PyObject* data;
    const char* errors = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|z:from_utf8", const_cast<char**>(kw_from_utf8), &data, &errors))
        return nullptr;
    input in(data);
    if (!in.ok)
        return nullptr;
    const encode_errors how = encode_errors_of(errors);
    if (how == encode_errors::strict || how == encode_errors::handler) {
        // The fast way unless a unit cannot be taken: the core stops there.
        cp949::encode_options opt;
        opt.policy = cp949::encode_policy::stop;
        out_bytes out;
        const std::size_t n = static_cast<std::size_t>(in.size());
        if (!out.reserve(cp949::encode_out_room(n)))
            return nullptr;
        cp949::encode_state state;
        cp949::encode_bad bad;
        cp949::encode_result r;
        auto run = [&] { r = cp949::encode(state, opt, in.bytes(), n, true, out.at(), out.cap, &bad, 1, utf8_path); };
        if (in.size() >= release_from) {
            Py_BEGIN_ALLOW_THREADS run();
            Py_END_ALLOW_THREADS
        } else {
            run();
        }
        if (r.status == cp949::encode_status::input_read) {
            out.len = r.written;
            return out.finish();
        }
        return utf8_by_python(in, errors);
    }
    // ignore, replace, backslashreplace, xmlcharrefreplace: the core's
    // records, a span at a time. The core says each unit; what becomes of it
    // is the text the handler gives for it in Python: nothing, '?' for the
    // character or the U+FFFD of invalid UTF-8, a reference or an escape of
    // the character, and for invalid UTF-8 one escape a byte
    // (backslashreplace) or the decoder's TypeError (xmlcharrefreplace).
    out_bytes out;
    const std::size_t n = static_cast<std::size_t>(in.size());
    if (!out.reserve(cp949::encode_out_room(n)))
        return nullptr;
    cp949::encode_options opt;
    opt.policy = cp949::encode_policy::stop;
    cp949::encode_state state;
    std::size_t pos = 0;
    for (;;) {
        if (!out.reserve(cp949::encode_out_room(n - pos)))
            return nullptr;
        cp949::encode_bad bad;
        cp949::encode_result r;
        auto run = [&] {
            r = cp949::encode(state, opt, in.bytes() + pos, n - pos, true, out.at(), out.cap - out.len, &bad, 1,
                              utf8_path);
        };
        if (n - pos >= static_cast<std::size_t>(release_from)) {
            Py_BEGIN_ALLOW_THREADS run();
            Py_END_ALLOW_THREADS
        } else {
            run();
        }
        out.len += r.written;
        if (r.status == cp949::encode_status::input_read)
            break;
        // Stopped after the unit's record: go on after the unit, afresh
        // (the state's offset keeps a BOM past the start a character).
        const std::size_t at = static_cast<std::size_t>(bad.offset);
        char text[48];
        std::size_t len = 0, unit_len;
        if (bad.byte_count != 0) {
            if (how == encode_errors::xmlcharref)
                return utf8_by_python(in, errors);
            unit_len = bad.byte_count;
            if (how == encode_errors::replace) {
                text[0] = '?';
                len = 1;
            } else if (how == encode_errors::backslash) {
                for (std::size_t k = 0; k < unit_len; ++k)
                    len += static_cast<std::size_t>(std::snprintf(text + len, 8, "\\x%02x", bad.bytes[k]));
            }
        } else {
            unit_len = utf8_length_of(bad.code_point);
            len = builtin_text(how, bad.code_point, text);
        }
        if (!out.put(text, len))
            return nullptr;
        pos = at + unit_len;
        state = cp949::encode_state{};
        state.offset = pos;
    }
    return out.finish();
}

// ---- The module's functions.

using fast_fn = PyObject* (*)(const input&, bool, bool, Py_ssize_t&, bool&);

template <class Output>
PyObject* decode_any(PyObject* data, const char* errors, bool final, Py_ssize_t& consumed, fast_fn fast, bool& has_bad)
{
    input in(data);
    if (!in.ok)
        return nullptr;
    const policy pol = policy_of(errors);
    has_bad = false;
    PyObject* r = fast(in, pol == policy::ignore, final, consumed, has_bad);
    if (r != nullptr || PyErr_Occurred())
        return r;
    return decode_by_units<Output>(data, in, pol, errors, final, consumed);
}

const char* const kw_decode[] = {"data", "errors", nullptr};
const char* const kw_partial[] = {"data", "errors", "final", nullptr};

PyObject* py_decode(PyObject*, PyObject* args, PyObject* kwargs)
{
    PyObject* data;
    const char* errors = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|s:decode", const_cast<char**>(kw_decode), &data, &errors))
        return nullptr;
    Py_ssize_t consumed;
    bool has_bad;
    return decode_any<code_points>(data, errors, true, consumed, decode_fast, has_bad);
}

PyObject* py_to_utf8(PyObject*, PyObject* args, PyObject* kwargs)
{
    PyObject* data;
    const char* errors = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|s:to_utf8", const_cast<char**>(kw_decode), &data, &errors))
        return nullptr;
    Py_ssize_t consumed;
    bool has_bad;
    return decode_any<utf8_bytes>(data, errors, true, consumed, to_utf8_fast, has_bad);
}

// (result, bytes consumed), and with `tell_bad` whether the input had a bad
// unit.
template <class Output>
PyObject* partial(PyObject* args, PyObject* kwargs, const char* format, fast_fn fast, bool tell_bad)
{
    PyObject* data;
    const char* errors = nullptr;
    int final = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kw_partial), &data, &errors, &final))
        return nullptr;
    Py_ssize_t consumed = 0;
    bool has_bad;
    PyObject* r = decode_any<Output>(data, errors, final != 0, consumed, fast, has_bad);
    if (r == nullptr)
        return nullptr;
    if (tell_bad)
        return Py_BuildValue("NnO", r, consumed, has_bad ? Py_True : Py_False);
    return Py_BuildValue("Nn", r, consumed);
}

PyObject* py_decode_partial(PyObject*, PyObject* args, PyObject* kwargs)
{
    return partial<code_points>(args, kwargs, "O|sp:decode_partial", decode_fast, false);
}

PyObject* py_to_utf8_partial(PyObject*, PyObject* args, PyObject* kwargs)
{
    return partial<utf8_bytes>(args, kwargs, "O|sp:to_utf8_partial", to_utf8_fast, true);
}

// Each bad unit as (offset of its first byte, its bytes as the record names
// them, kind), offsets from `base`; a lead byte that waits at the end is
// left out unless `final`.
PyObject* py_bad_units(PyObject*, PyObject* args, PyObject* kwargs)
{
    static const char* const kw[] = {"data", "final", "base", nullptr};
    PyObject* data;
    int final = 1;
    Py_ssize_t base_offset = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|pn:bad_units", const_cast<char**>(kw), &data, &final,
                                     &base_offset))
        return nullptr;
    input in(data);
    if (!in.ok)
        return nullptr;
    const Py_ssize_t n = in.size();
    buffer<unsigned char> scratch;
    buffer<bad_unit> bad;
    if (!scratch.reserve(cp949::decode_out_room(span)) || !bad.reserve(cp949::decode_bad_room(span)))
        return PyErr_NoMemory();
    PyObject* list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    PyObject* const pair = PyUnicode_InternFromString("pair");
    PyObject* const lone = PyUnicode_InternFromString("lone_byte");
    decode_state state;
    auto add = [&](std::size_t records, Py_ssize_t base) {
        for (std::size_t k = 0; k < records; ++k) {
            const bad_unit& u = bad.p[k];
            const unit_span s = span_of(u, base, n);
            const bool is_pair = u.kind == bad_kind::pair;
            const char b[2] = {static_cast<char>(u.first), static_cast<char>(u.second)};
            const Py_ssize_t len = is_pair && base + u.at < n ? 2 : 1;
            PyObject* t = PyStructSequence_New(bad_unit_type);
            if (t == nullptr)
                return false;
            PyObject* offset = PyLong_FromSsize_t(s.start + base_offset);
            PyObject* named = PyBytes_FromStringAndSize(b, len);
            PyObject* kind = is_pair ? pair : lone;
            Py_INCREF(kind);
            PyStructSequence_SET_ITEM(t, 0, offset);
            PyStructSequence_SET_ITEM(t, 1, named);
            PyStructSequence_SET_ITEM(t, 2, kind);
            if (offset == nullptr || named == nullptr || PyList_Append(list, t) != 0) {
                Py_DECREF(t);
                return false;
            }
            Py_DECREF(t);
        }
        return true;
    };
    bool ok = pair != nullptr && lone != nullptr;
    for (Py_ssize_t pos = 0; ok && pos < n;) {
        const std::size_t m = n - pos > static_cast<Py_ssize_t>(span) ? span : static_cast<std::size_t>(n - pos);
        const decode_result r = cp949::decode(state, in.bytes() + pos, m, scratch.p, bad.p, utf8_path);
        ok = add(r.bad, pos);
        pos += static_cast<Py_ssize_t>(m);
    }
    if (ok && final)
        ok = add(cp949::decode_end(state, bad.p), n);
    Py_XDECREF(pair);
    Py_XDECREF(lone);
    if (!ok) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

PyObject* py_paths(PyObject*, PyObject*)
{
    const auto all = cp949::supported_paths();
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(all.size()));
    if (t == nullptr)
        return nullptr;
    for (std::size_t k = 0; k < all.size(); ++k) {
        PyObject* s = PyUnicode_FromString(cp949::name_of(all[k]));
        if (s == nullptr) {
            Py_DECREF(t);
            return nullptr;
        }
        PyTuple_SET_ITEM(t, static_cast<Py_ssize_t>(k), s);
    }
    return t;
}

PyObject* py_path(PyObject*, PyObject*)
{
    return PyUnicode_FromString(cp949::name_of(utf8_path));
}

PyObject* py_ucs2_path(PyObject*, PyObject*)
{
    return PyUnicode_FromString(ucs2_wide && cp949::has_ucs2_windows() ? "avx512vbmi2" : "chunks");
}

PyMethodDef methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode)), METH_VARARGS | METH_KEYWORDS,
     "decode(data, errors='strict') -> str"},
    {"to_utf8", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_to_utf8)), METH_VARARGS | METH_KEYWORDS,
     "to_utf8(data, errors='strict') -> bytes"},
    {"decode_partial", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode_partial)),
     METH_VARARGS | METH_KEYWORDS, "decode_partial(data, errors='strict', final=False) -> (str, consumed)"},
    {"to_utf8_partial", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_to_utf8_partial)),
     METH_VARARGS | METH_KEYWORDS,
     "to_utf8_partial(data, errors='strict', final=False) -> (bytes, consumed, any bad unit)"},
    {"bad_units", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_bad_units)),
     METH_VARARGS | METH_KEYWORDS, "bad_units(data, final=True, base=0) -> [(offset, bytes, kind)]"},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_encode)), METH_VARARGS | METH_KEYWORDS,
     "encode(text, errors='strict') -> bytes"},
    {"from_utf8", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_from_utf8)),
     METH_VARARGS | METH_KEYWORDS, "from_utf8(data, errors='strict') -> bytes"},
    {"paths", py_paths, METH_NOARGS, "The decoding paths this processor has."},
    {"path", py_path, METH_NOARGS, "The decoding path to_utf8 takes (CP949_PATH names one)."},
    {"ucs2_path", py_ucs2_path, METH_NOARGS, "How decode writes code points: 'avx512vbmi2' or 'chunks'."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "cp949._cp949",
    "The CP949 decoding and encoding core of cp949-to-utf8.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// CP949_PATH, where set, names the path to take: one this processor has.
bool choose_path()
{
    utf8_path = cp949::active_path();
    const char* want = std::getenv("CP949_PATH");
    if (want == nullptr || *want == '\0')
        return true;
    for (const cp949::decode_path p : cp949::supported_paths())
        if (std::strcmp(cp949::name_of(p), want) == 0) {
            utf8_path = p;
            ucs2_wide = p == cp949::decode_path::avx512vbmi2;
            return true;
        }
    PyErr_Format(PyExc_ImportError, "CP949_PATH=%s: no decoding path of that name on this processor", want);
    return false;
}

}  // namespace

PyStructSequence_Field bad_unit_fields[] = {
    {"offset", "where the unit's first byte stands in the input"},
    {"bytes", "a lone byte, or a pair's two bytes (the lead byte alone where the input ended)"},
    {"kind", "'lone_byte' or 'pair'"},
    {nullptr, nullptr},
};

PyStructSequence_Desc bad_unit_desc = {"cp949.BadUnit", "A unit of the input that is no CP949 code.", bad_unit_fields,
                                       3};

PyMODINIT_FUNC PyInit__cp949(void)
{
    if (!choose_path())
        return nullptr;
    PyObject* m = PyModule_Create(&module);
    if (m == nullptr)
        return nullptr;
    bad_unit_type = PyStructSequence_NewType(&bad_unit_desc);
    if (bad_unit_type == nullptr || PyModule_AddObject(m, "BadUnit", reinterpret_cast<PyObject*>(bad_unit_type)) != 0) {
        Py_XDECREF(bad_unit_type);
        Py_DECREF(m);
        return nullptr;
    }
    Py_INCREF(bad_unit_type);  // the module's reference, and this file's
    return m;
}
