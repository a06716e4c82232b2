// The conversion loop, apart from main so that tests and the fuzzer can drive it.
#pragma once

#include <cstdio>

// Converts `in` (CP949) to `out` (UTF-8) up to the end of the input, writing
// a diagnostic to `err` for each byte that is not CP949; `in_path` names the
// input in them. Reads `in` through the reader (getBlock, getNextChar), so
// the reader must be at the start of `in`. Returns false if a byte could not
// be written to `out` (the input is then left unread from there on); whether
// `in` failed, ferror tells.
bool convert(std::FILE* in, std::FILE* out, std::FILE* err, const char* in_path);
