// Test writers of the reports: one that collects what it is given, and one
// whose every drain fails.
#pragma once

#include <string>

#include "platform/writer.h"

namespace vesk::test {

// Everything the sink writers drained, since the newest one was made.
inline std::string& sink_text() {
  static std::string text;
  return text;
}

inline ErrorCode sink_drain(Writer& writer, const char* data, uint64_t length) {
  sink_text().append(writer.buffer, writer.end);
  writer.end = 0;
  sink_text().append(data, length);
  return ErrorCode::Ok;
}

inline ErrorCode failing_drain(Writer& writer, const char*, uint64_t) {
  writer.end = 0;
  writer.error = ErrorCode::NoSpaceLeft;
  return ErrorCode::NoSpaceLeft;
}

inline constexpr WriterHooks kSinkHooks = {sink_drain};
inline constexpr WriterHooks kFailingHooks = {failing_drain};

// A writer with a small buffer, so that long pieces take the drain road too.
struct SinkWriter {
  char buffer[64];
  Writer writer;
  SinkWriter() {
    sink_text().clear();
    writer.hooks = &kSinkHooks;
    writer.buffer = buffer;
    writer.capacity = sizeof buffer;
  }
  std::string text() {
    writer_flush(writer);
    return sink_text();
  }
};

}  // namespace vesk::test
