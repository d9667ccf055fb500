// The process-wide records kept per file: dialect marks, layout refusals and
// `of` annotations. Each map has its own lock, so the main thread and the
// resident worker thread may load files at once.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "front/vantra/vantra.h"

namespace vesk {

namespace {

struct MarkRecords {
  std::mutex lock;
  std::unordered_map<std::string, const DialectMarks*> by_path;
  // Every entry ever put: a pointer handed out stays valid after its entry
  // is replaced or removed.
  std::vector<std::unique_ptr<const DialectMarks>> kept;
};

MarkRecords& mark_records() {
  static MarkRecords records;
  return records;
}

struct RefusalRecords {
  std::mutex lock;
  std::unordered_map<std::string, FileRefusal> by_path;
};

RefusalRecords& refusal_records() {
  static RefusalRecords records;
  return records;
}

struct OfRecords {
  std::mutex lock;
  std::unordered_map<std::string, std::vector<OfAnnotation>> by_path;
};

OfRecords& of_records() {
  static OfRecords records;
  return records;
}

template <typename T>
bool holds(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

}  // namespace

const DialectMarks* find_dialect_marks(std::string_view path) {
  MarkRecords& r = mark_records();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.by_path.find(std::string(path));
  return it == r.by_path.end() ? nullptr : it->second;
}

void put_dialect_marks(std::string_view path, DialectMarks marks) {
  MarkRecords& r = mark_records();
  auto entry = std::make_unique<const DialectMarks>(std::move(marks));
  std::lock_guard<std::mutex> hold(r.lock);
  r.by_path[std::string(path)] = entry.get();
  r.kept.push_back(std::move(entry));
}

void remove_dialect_marks(std::string_view path) {
  MarkRecords& r = mark_records();
  std::lock_guard<std::mutex> hold(r.lock);
  r.by_path.erase(std::string(path));
}

bool is_maybe_line(std::string_view path, uint32_t line) {
  const DialectMarks* m = find_dialect_marks(path);
  return m != nullptr && holds(m->maybe_lines, line);
}

bool is_else_point(std::string_view path, MarkPoint point) {
  const DialectMarks* m = find_dialect_marks(path);
  return m != nullptr && holds(m->else_points, point);
}

bool is_record_line(std::string_view path, uint32_t line) {
  const DialectMarks* m = find_dialect_marks(path);
  return m != nullptr && holds(m->record_lines, line);
}

bool is_map_point(std::string_view path, MarkPoint point) {
  const DialectMarks* m = find_dialect_marks(path);
  return m != nullptr && holds(m->map_points, point);
}

namespace {
thread_local DialectMarks eval_marks;
}  // namespace

const DialectMarks& eval_dialect_marks() { return eval_marks; }

void set_eval_dialect_marks(DialectMarks marks) { eval_marks = std::move(marks); }

bool find_file_refusal(std::string_view path, FileRefusal* out) {
  RefusalRecords& r = refusal_records();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.by_path.find(std::string(path));
  if (it == r.by_path.end()) return false;
  *out = it->second;
  return true;
}

void put_file_refusal(std::string_view path, FileRefusal refusal) {
  RefusalRecords& r = refusal_records();
  std::lock_guard<std::mutex> hold(r.lock);
  r.by_path[std::string(path)] = std::move(refusal);
}

bool put_file_refusal_if_absent(std::string_view path, FileRefusal refusal) {
  RefusalRecords& r = refusal_records();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.by_path.try_emplace(std::string(path), std::move(refusal)).second;
}

void remove_file_refusal(std::string_view path) {
  RefusalRecords& r = refusal_records();
  std::lock_guard<std::mutex> hold(r.lock);
  r.by_path.erase(std::string(path));
}

std::vector<OfAnnotation> find_of_annotations(std::string_view path) {
  OfRecords& r = of_records();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.by_path.find(std::string(path));
  return it == r.by_path.end() ? std::vector<OfAnnotation>{} : it->second;
}

void put_of_annotations(std::string_view path, std::vector<OfAnnotation> annotations) {
  OfRecords& r = of_records();
  std::lock_guard<std::mutex> hold(r.lock);
  r.by_path[std::string(path)] = std::move(annotations);
}

}  // namespace vesk
