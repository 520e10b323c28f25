// The "Button" class: push and default push buttons as QPushButton, group
// boxes drawn by the style without a widget of their own in the way (they
// let clicks through, as a group box's hit test does on Windows). Mnemonics
// are the dialog manager's, so Qt's own button shortcuts are switched off.
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionGroupBox>

#include "WindowRecord.h"

using namespace vuser::detail;

namespace {

class GroupBoxWidget : public QWidget {
 public:
  explicit GroupBoxWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }
  void setTitle(const QString& t) {
    if (t == title_) return;
    title_ = t;
    update();
    NotifyNameChanged(this);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QStyleOptionGroupBox opt;
    opt.initFrom(this);
    opt.text = title_;
    opt.lineWidth = 1;
    opt.midLineWidth = 0;
    opt.textAlignment = Qt::AlignLeft;
    opt.subControls = QStyle::SC_GroupBoxFrame | (title_.isEmpty() ? QStyle::SC_None : QStyle::SC_GroupBoxLabel);
    opt.textColor = palette().color(QPalette::WindowText);
    // The frame starts half a text line down, behind the title.
    style()->drawComplexControl(QStyle::CC_GroupBox, &opt, &p, this);
  }

 private:
  QString title_;
};

// A Windows push button takes only Space from the keyboard: Enter and the
// arrows are the dialog manager's, and what it passes on (Alt+Enter,
// Alt+arrows) must not click the button or move the focus.
class PushButtonWidget : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Up:
      case Qt::Key_Down: e->ignore(); return;
    }
    QPushButton::keyPressEvent(e);
  }
};

DWORD Type(const WindowRecord& r) { return r.style & BS_TYPEMASK; }

}  // namespace

namespace vuser::detail {

QWidget* NewButtonWidget(DWORD style, QWidget* parent) {
  if ((style & BS_TYPEMASK) == BS_GROUPBOX) return new GroupBoxWidget(parent);
  auto* b = new PushButtonWidget(parent);
  b->setAutoDefault(false);
  b->setDefault((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
  b->setFocusPolicy(Qt::StrongFocus);
  return b;
}

void SetupButton(WindowRecord& rec) {
  QPointer<QWidget> w = rec.widget;
  WindowRecord* r = &rec;
  rec.applyText = [r, w]() {
    if (!w) return;
    if (auto* b = qobject_cast<QPushButton*>(w.data())) {
      b->setText(ToQt(r->text));
      b->setShortcut(QKeySequence());
    } else if (auto* g = dynamic_cast<GroupBoxWidget*>(w.data())) {
      g->setTitle(ToQt(r->text));
    }
  };
  if (auto* b = qobject_cast<QPushButton*>(rec.widget.data())) {
    HWND h = rec.hwnd;
    QObject::connect(b, &QPushButton::clicked, b, [h]() {
      auto self = Lookup(h);
      if (!self || !self->parent) return;
      SendMessageW(self->parent, WM_COMMAND, MAKEWPARAM(self->id, BN_CLICKED), reinterpret_cast<LPARAM>(h));
    });
  }
}

LRESULT CALLBACK ButtonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto r = Lookup(h);
  if (!r) return 0;
  auto* b = qobject_cast<QPushButton*>(r->widget.data());
  switch (msg) {
    case WM_GETDLGCODE:
      switch (Type(*r)) {
        case BS_GROUPBOX: return DLGC_STATIC;
        case BS_DEFPUSHBUTTON: return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        case BS_PUSHBUTTON: return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      }
      return DLGC_BUTTON;
    case BM_CLICK:
      if (b && b->isEnabled()) b->click();
      return 0;
    case BM_SETSTYLE: {
      DWORD t = static_cast<DWORD>(wParam) & BS_TYPEMASK;
      if (Type(*r) == BS_GROUPBOX) return 0;
      r->style = (r->style & ~BS_TYPEMASK) | t;
      if (b) b->setDefault(t == BS_DEFPUSHBUTTON);
      if (b && lParam) b->update();
      return 0;
    }
    case BM_GETSTATE: return (b && b->isDown()) ? 0x0004 : 0;  // BST_PUSHED
  }
  return DefWindowProcW(h, msg, wParam, lParam);
}

}  // namespace vuser::detail
