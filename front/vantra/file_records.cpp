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
  OfAnnotationMap by_path;
};

OfRecords& of_records() {
  static OfRecords records;
  return records;
}

bool point_before(const MarkPoint& x, const MarkPoint& y) {
  return x.line < y.line || (x.line == y.line && x.column < y.column);
}

// Puts each list in order, so that a lookup can halve it. Rows and most
// points come in order from the scan, but a bracket is marked when its
// first key colon is met, which may follow an inner bracket's mark.
void sort_marks(DialectMarks& marks) {
  std::sort(marks.maybe_lines.begin(), marks.maybe_lines.end());
  std::sort(marks.record_lines.begin(), marks.record_lines.end());
  std::sort(marks.else_points.begin(), marks.else_points.end(), point_before);
  std::sort(marks.map_points.begin(), marks.map_points.end(), point_before);
}

}  // namespace

const DialectMarks* find_dialect_marks(std::string_view path) {
  MarkRecords& r = mark_records();
  std::lock_guard<std::mutex> hold(r.lock);
  auto it = r.by_path.find(std::string(path));
  return it == r.by_path.end() ? nullptr : it->second;
}

void put_dialect_marks(std::string_view path, DialectMarks marks) {
  sort_marks(marks);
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
  return m != nullptr && marks_hold(m->maybe_lines, line);
}

bool is_else_point(std::string_view path, MarkPoint point) {
  const DialectMarks* m = find_dialect_marks(path);
  return m != nullptr && marks_hold(m->else_points, point);
}

bool is_record_line(std::string_view path, uint32_t line) {
  const DialectMarks* m = find_dialect_marks(path);
  return m != nullptr && marks_hold(m->record_lines, line);
}

bool is_map_point(std::string_view path, MarkPoint point) {
  const DialectMarks* m = find_dialect_marks(path);
  return m != nullptr && marks_hold(m->map_points, point);
}

namespace {
thread_local DialectMarks eval_marks;
}  // namespace

const DialectMarks& eval_dialect_marks() { return eval_marks; }

void set_eval_dialect_marks(DialectMarks marks) {
  sort_marks(marks);
  eval_marks = std::move(marks);
}

bool marks_hold(const std::vector<uint32_t>& rows, uint32_t row) {
  return std::binary_search(rows.begin(), rows.end(), row);
}

bool marks_hold(const std::vector<MarkPoint>& points, MarkPoint point) {
  return std::binary_search(points.begin(), points.end(), point, point_before);
}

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
