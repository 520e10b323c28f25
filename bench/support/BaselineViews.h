// The tick's baseline: what any Qt program must do to show a folder twice,
// two minimal listings and two plain QListWidgets refilled with the names,
// in a shown top-level window that is repainted afterwards; for a note, the
// same with two QListViews over QStringListModels.
#pragma once
#include <memory>
#include <string>

namespace vbench {

class BaselineViews {
 public:
  enum class Kind { Widgets, Models };
  explicit BaselineViews(Kind kind = Kind::Widgets);
  ~BaselineViews();
  // Lists dir twice into the two widgets, then lets them repaint; the
  // number of names in each, or -1 when the folder cannot be read.
  long Refresh(const std::string& dir);
  // Empties both lists, and lets them repaint.
  void Clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vbench
