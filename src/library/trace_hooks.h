// Access tracing for the floor benchmark only, never in the shipped library.
// A program that compiles the library's sources with QV_TRACE_ACCESS (see
// bench/CMakeLists.txt) defines these hooks and is told of every site read
// and write and of every generator output; without QV_TRACE_ACCESS this
// header is not included anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

void trace_read(std::ptrdiff_t offset);
void trace_write(std::ptrdiff_t offset, uint8_t value);
void trace_draw();

}  // namespace qv
