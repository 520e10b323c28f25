// Straight Qt: no messages, no handle tables, one addItems per list. The
// lists declare uniform item sizes, Qt's own setting for long lists, so the
// baseline does not measure each line's size hint.
#include "BaselineViews.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QListView>
#include <QListWidget>
#include <QStringListModel>
#include <QStringList>
#include <QWidget>

#include "PlainListing.h"

namespace vbench {

struct BaselineViews::Impl {
  QWidget window;
  QListWidget* lists[2] = {};
  QListView* views[2] = {};
  QStringListModel models[2];
};

BaselineViews::BaselineViews(Kind kind) : impl_(std::make_unique<Impl>()) {
  auto* layout = new QHBoxLayout(&impl_->window);
  for (int i = 0; i < 2; ++i) {
    QListView* v;
    if (kind == Kind::Widgets) {
      v = impl_->lists[i] = new QListWidget;
    } else {
      v = impl_->views[i] = new QListView;
      v->setModel(&impl_->models[i]);
    }
    layout->addWidget(v);
    v->setUniformItemSizes(true);
  }
  impl_->window.resize(520, 440);
  impl_->window.show();
  QCoreApplication::processEvents();
}

BaselineViews::~BaselineViews() = default;

long BaselineViews::Refresh(const std::string& dir) {
  long count = 0;
  for (int i = 0; i < 2; ++i) {
    std::vector<PlainEntry> entries;
    if (!PlainList(dir, &entries)) return -1;
    QStringList names;
    names.reserve(static_cast<qsizetype>(entries.size()));
    for (const auto& e : entries)
      names.append(QString(reinterpret_cast<const QChar*>(e.name.data()), static_cast<qsizetype>(e.name.size())));
    if (QListWidget* list = impl_->lists[i]) {
      list->setUpdatesEnabled(false);
      list->clear();
      list->addItems(names);
      list->setUpdatesEnabled(true);
      count = list->count();
    } else {
      impl_->models[i].setStringList(names);
      count = impl_->models[i].rowCount();
    }
  }
  QCoreApplication::processEvents();
  return count;
}

void BaselineViews::Clear() {
  for (int i = 0; i < 2; ++i) {
    if (QListWidget* list = impl_->lists[i]) list->clear();
    else impl_->models[i].setStringList({});
  }
  QCoreApplication::processEvents();
}

}  // namespace vbench
