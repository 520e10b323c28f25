// The "ListBox" class as a QListWidget: lines in the order they are added
// (or sorted with LBS_SORT), no selection with LBS_NOSEL, one line per font
// height, a horizontal scroll range only as wide as LB_SETHORIZONTALEXTENT
// says, and the LB_* messages with their Windows return values. Lines added
// at the end while redraw is off go in together at the next other message.
#include <core/Utf.h>

#include <QListWidget>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "WindowRecord.h"

using namespace vuser::detail;

namespace {

class ListBoxWidget;

class LineDelegate : public QStyledItemDelegate {
 public:
  explicit LineDelegate(ListBoxWidget* lb);
  QSize sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const override;

 private:
  ListBoxWidget* lb_;
};

class ListBoxWidget : public QListWidget {
 public:
  ListBoxWidget(DWORD style, QWidget* parent) : QListWidget(parent), style_(style) {
    setItemDelegate(new LineDelegate(this));
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode((style & LBS_NOSEL) ? QAbstractItemView::NoSelection : QAbstractItemView::SingleSelection);
    setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setFrameShape((style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
  }
  DWORD lbStyle() const { return style_; }
  int extent = 0;
  int reserved = 0;
  bool programmatic = false;  // a selection made by message notifies nobody
  // A line of a list without selection cannot be selected, and says so to readers.
  void insertLine(int at, const QString& text) {
    insertItem(at, text);
    if (style_ & LBS_NOSEL) item(at)->setFlags(item(at)->flags() & ~Qt::ItemIsSelectable);
  }
  // Lines added at the end while nothing is drawn (a refill between two
  // WM_SETREDRAWs): one insertion of all of them instead of one per line.
  QStringList pending;
  int lines() const { return count() + static_cast<int>(pending.size()); }
  // Whether anything went in.
  bool flush() {
    if (pending.isEmpty()) return false;
    QStringList batch;
    batch.swap(pending);
    const int first = count();
    addItems(batch);
    if (style_ & LBS_NOSEL) {
      // Nothing has read these lines yet, so no one is told of the flags apart.
      QSignalBlocker quiet(model());
      for (int i = first; i < count(); ++i) item(i)->setFlags(item(i)->flags() & ~Qt::ItemIsSelectable);
    }
    return true;
  }
  void relayout() {
    doItemsLayout();
    updateGeometries();
  }

 private:
  DWORD style_;
};

LineDelegate::LineDelegate(ListBoxWidget* lb) : QStyledItemDelegate(lb), lb_(lb) {}

QSize LineDelegate::sizeHint(const QStyleOptionViewItem& opt, const QModelIndex& idx) const {
  QSize s = QStyledItemDelegate::sizeHint(opt, idx);
  s.setHeight(lb_->fontMetrics().height());
  s.setWidth(std::max(1, lb_->extent));  // the scroll range is the extent, not the text
  return s;
}

ListBoxWidget* W(const RecordPtr& r) { return r ? dynamic_cast<ListBoxWidget*>(r->widget.data()) : nullptr; }

QString Arg(LPARAM lParam) {
  auto* s = reinterpret_cast<const WCHAR*>(lParam);
  return s ? ToQt(std::u16string_view(s)) : QString();
}

int SortedPosition(ListBoxWidget* lb, const QString& s) {
  std::u16string key = FromQt(s);
  int n = lb->count();
  for (int i = 0; i < n; ++i)
    if (vcore::CompareNoCase(key, FromQt(lb->item(i)->text())) < 0) return i;
  return n;
}

}  // namespace

namespace vuser::detail {

QWidget* NewListBoxWidget(DWORD style, QWidget* parent) { return new ListBoxWidget(style, parent); }

void SetupListBox(WindowRecord& rec) {
  auto* lb = dynamic_cast<ListBoxWidget*>(rec.widget.data());
  if (!lb || !(rec.style & LBS_NOTIFY) || (rec.style & LBS_NOSEL)) return;
  HWND h = rec.hwnd;
  auto notify = [h](WORD code) {
    auto self = Lookup(h);
    if (self && self->parent)
      SendMessageW(self->parent, WM_COMMAND, MAKEWPARAM(self->id, code), reinterpret_cast<LPARAM>(h));
  };
  QObject::connect(lb, &QListWidget::itemSelectionChanged, lb, [lb, notify]() {
    if (!lb->programmatic) notify(LBN_SELCHANGE);
  });
  QObject::connect(lb, &QListWidget::itemDoubleClicked, lb, [notify]() { notify(2 /* LBN_DBLCLK */); });
}

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto r = Lookup(h);
  ListBoxWidget* lb = W(r);
  if (!lb) return r ? DefWindowProcW(h, msg, wParam, lParam) : 0;
  const bool append = msg == LB_ADDSTRING && !(lb->lbStyle() & LBS_SORT);
  if (append && !lb->updatesEnabled()) {
    lb->pending.append(Arg(lParam));
    return lb->lines() - 1;
  }
  int index = static_cast<int>(static_cast<INT_PTR>(wParam));
  // Whatever an LB_* message does to the selection, it is no user's choice.
  struct Quiet {
    ListBoxWidget* lb;
    bool was;
    ~Quiet() { lb->programmatic = was; }
  } quiet{lb, lb->programmatic};
  lb->programmatic = true;  // so are the lines held back, which go in first
  if (lb->flush()) ListLinesChanged(*r);
  if (msg < LB_ADDSTRING || msg > 0x01B3 /* LB_MSGMAX */) lb->programmatic = quiet.was;
  int count = lb->count();
  switch (msg) {
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_ADDSTRING: {
      int at = (lb->lbStyle() & LBS_SORT) ? SortedPosition(lb, Arg(lParam)) : count;
      lb->insertLine(at, Arg(lParam));
      ListLinesChanged(*r);
      return at;
    }
    case LB_INSERTSTRING:
      if (index == -1) index = count;
      if (index < 0 || index > count) return LB_ERR;
      lb->insertLine(index, Arg(lParam));
      ListLinesChanged(*r);
      return index;
    case LB_DELETESTRING:
      if (index < 0 || index >= count) return LB_ERR;
      delete lb->takeItem(index);
      ListLinesChanged(*r);
      return lb->count();
    case LB_RESETCONTENT:
      lb->clear();
      lb->verticalScrollBar()->setValue(0);
      lb->horizontalScrollBar()->setValue(0);
      ListLinesChanged(*r);
      return 0;
    case LB_GETCOUNT: return count;
    case LB_GETTEXTLEN:
      if (index < 0 || index >= count) return LB_ERR;
      return lb->item(index)->text().size();
    case LB_GETTEXT: {
      if (index < 0 || index >= count || !lParam) return LB_ERR;
      std::u16string s = FromQt(lb->item(index)->text());
      auto* buf = reinterpret_cast<WCHAR*>(lParam);
      std::copy(s.begin(), s.end(), buf);  // the caller sized it with LB_GETTEXTLEN
      buf[s.size()] = 0;
      return static_cast<LRESULT>(s.size());
    }
    case LB_INITSTORAGE: {
      // A hint: room for wParam more items. Refuse what could never be allocated.
      if (wParam > 0x7FFFFFF || static_cast<size_t>(lParam) > (size_t{1} << 40)) return LB_ERRSPACE;
      lb->reserved = std::max(lb->reserved, count) + index;
      return lb->reserved;
    }
    case LB_GETTOPINDEX:
      lb->relayout();
      return lb->verticalScrollBar()->value();
    case LB_SETTOPINDEX:
      if (index < 0 || (index >= count && count > 0)) return LB_ERR;
      lb->relayout();
      lb->verticalScrollBar()->setValue(index);
      return LB_OKAY;
    case LB_SETHORIZONTALEXTENT:
      lb->extent = std::max(0, index);
      lb->relayout();
      lb->viewport()->update();
      return 0;
    case LB_GETHORIZONTALEXTENT: return lb->extent;
    case LB_GETCURSEL: {
      if (lb->lbStyle() & LBS_NOSEL) return LB_ERR;
      auto sel = lb->selectedItems();
      return sel.isEmpty() ? LB_ERR : lb->row(sel.front());
    }
    case LB_SETCURSEL:
      if ((lb->lbStyle() & LBS_NOSEL) || index >= count) return LB_ERR;
      if (index < 0)
        lb->clearSelection();
      else
        lb->setCurrentRow(index);
      return index < 0 ? LB_ERR : index;
    case LB_GETSEL:
      if (index < 0 || index >= count) return LB_ERR;
      return lb->item(index)->isSelected() ? 1 : 0;
  }
  return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace vuser::detail
