// What assistive technology reads from our windows, through Qt's
// accessibility interface. Push buttons, edits and list boxes are Qt's own
// widgets: Qt's interface does the work, wrapped so that what it cannot know
// comes from the window record (the dialog manager's mnemonic as key binding,
// the label as a labelled-by relation, a read-only edit as not editable, a
// description for a button with no words). Dialogs, statics and group boxes
// are widgets of our own, given role and name from the record; a dialog lists
// its controls in template order. An edit or list box takes its name as
// Windows gives an unlabelled control one: the text of the static just before
// it in z-order, else the caption of the group box that frames it.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <functional>

#include <user/TestHooks.h>

#include "WindowRecord.h"

namespace {
std::function<void(QObject*, int)> g_spy;
}  // namespace

namespace vuser::test {
void WatchAccessibleEvents(std::function<void(QObject*, int)> spy) { g_spy = std::move(spy); }
}  // namespace vuser::test

namespace vuser::detail {

namespace {

bool IsGroupBox(const WindowRecord& r) {
  return r.className == u"Button" && (r.style & BS_TYPEMASK) == BS_GROUPBOX;
}
bool IsStatic(const WindowRecord& r) { return r.className == u"Static"; }
bool IsIconStatic(const WindowRecord& r) { return IsStatic(r) && (r.style & SS_TYPEMASK) == SS_ICON; }

QRect Frame(const WindowRecord& r) { return r.widget ? r.widget->geometry() : QRect(); }

// The innermost group box with a caption around the control.
RecordPtr FrameOf(const WindowRecord& ctl) {
  auto parent = Lookup(ctl.parent);
  if (!parent) return nullptr;
  QRect me = Frame(ctl);
  RecordPtr best;
  for (HWND k : parent->children) {
    auto g = Lookup(k);
    if (!g || g->hwnd == ctl.hwnd || !IsGroupBox(*g) || g->text.empty() || !Frame(*g).contains(me)) continue;
    if (!best || Frame(*best).contains(Frame(*g))) best = g;
  }
  return best;
}

// The window whose text names an unlabelled control: the static just before
// it, else the group box around it.
RecordPtr LabelRecordOf(const WindowRecord& ctl) {
  auto parent = Lookup(ctl.parent);
  if (!parent) return nullptr;
  const auto& kids = parent->children;
  auto at = std::find(kids.begin(), kids.end(), ctl.hwnd);
  if (at != kids.begin() && at != kids.end()) {
    auto prev = Lookup(*(at - 1));
    if (prev && IsStatic(*prev) && !IsIconStatic(*prev) && !prev->text.empty()) return prev;
  }
  return FrameOf(ctl);
}

QString LabelOf(const WindowRecord& ctl) {
  auto label = LabelRecordOf(ctl);
  return label ? StripMnemonic(ToQt(label->text)) : QString();
}

bool TakesLabel(const WindowRecord& r) { return r.className == u"Edit" || r.className == u"ListBox"; }
bool IsPushButtonRecord(const WindowRecord& r) {
  DWORD t = r.style & BS_TYPEMASK;
  return r.className == u"Button" && (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON);
}

// The key the dialog manager answers for a control: a button's own mnemonic,
// or that of the label whose mnemonic moves the focus to it; as Alt+letter.
QString MnemonicKey(const WindowRecord& r) {
  char16_t m = 0;
  if (IsPushButtonRecord(r)) {
    m = MnemonicOf(r.text);
  } else if (TakesLabel(r)) {
    // Only where the label's mnemonic lands here: on the tab stop after the label.
    auto label = LabelRecordOf(r);
    if (label && !(IsStatic(*label) && (label->style & SS_NOPREFIX)) &&
        GetNextDlgTabItem(r.parent, label->hwnd, FALSE) == r.hwnd)
      m = MnemonicOf(label->text);
  }
  if (!m) return QString();
  QKeyCombination alt(Qt::AltModifier, static_cast<Qt::Key>(m));
  return QKeySequence(alt).toString(QKeySequence::NativeText);
}

bool HasWords(const std::u16string& s) {
  for (char16_t c : s)
    if (QChar(c).isLetterOrNumber()) return true;
  return false;
}

// Qt's own interface for one of Qt's widgets, with what the record knows on
// top. Qt's is made by asking Qt once more with our factory standing aside;
// Qt keeps it in its cache under an id of its own, while the widget's entry
// names this one, which gives Qt's back when the widget goes.
class QtControlAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  QtControlAccessible(QWidget* w, QAccessible::Id inner) : widget_(w), inner_(inner) {}
  ~QtControlAccessible() override {
    if (QAccessible::accessibleInterface(inner_)) QAccessible::deleteAccessibleInterface(inner_);
  }

  bool isValid() const override { return widget_ && In() && In()->isValid(); }
  QObject* object() const override { return widget_.data(); }
  QWindow* window() const override { return In() ? In()->window() : nullptr; }
  QAccessibleInterface* focusChild() const override { return In() ? In()->focusChild() : nullptr; }
  QAccessibleInterface* childAt(int x, int y) const override { return In() ? In()->childAt(x, y) : nullptr; }
  QAccessibleInterface* parent() const override { return In() ? In()->parent() : nullptr; }
  QAccessibleInterface* child(int i) const override { return In() ? In()->child(i) : nullptr; }
  int childCount() const override { return In() ? In()->childCount() : 0; }
  int indexOfChild(const QAccessibleInterface* c) const override { return In() ? In()->indexOfChild(c) : -1; }
  void setText(QAccessible::Text t, const QString& text) override {
    if (In()) In()->setText(t, text);
  }
  QRect rect() const override { return In() ? In()->rect() : QRect(); }
  QAccessible::Role role() const override { return In() ? In()->role() : QAccessible::NoRole; }
  QColor foregroundColor() const override { return In() ? In()->foregroundColor() : QColor(); }
  QColor backgroundColor() const override { return In() ? In()->backgroundColor() : QColor(); }

  QAccessible::State state() const override {
    QAccessible::State s = In() ? In()->state() : QAccessible::State();
    if (ReadOnlyEdit()) s.editable = false;  // Qt calls every line edit editable
    return s;
  }

  QString text(QAccessible::Text t) const override {
    QString out = In() ? In()->text(t) : QString();
    auto r = LookupWidget(widget_.data());
    if (!r) return out;
    // A shortcut is the mnemonic, as on Windows, never Enter for the default button.
    if (t == QAccessible::Accelerator) return MnemonicKey(*r);
    if (t == QAccessible::Description && out.isEmpty() && IsPushButtonRecord(*r) && !HasWords(r->text))
      if (auto frame = FrameOf(*r)) return StripMnemonic(ToQt(frame->text));
    return out;
  }

  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    auto rels = In() ? In()->relations(match) : QList<QPair<QAccessibleInterface*, QAccessible::Relation>>();
    auto r = LookupWidget(widget_.data());
    if (r && (match & QAccessible::Label) && TakesLabel(*r) && r->widget &&
        r->widget->accessibleName() == LabelOf(*r))
      if (auto label = LabelRecordOf(*r); label && label->widget)
        if (auto* a = QAccessible::queryAccessibleInterface(label->widget.data());
            a && std::none_of(rels.begin(), rels.end(), [a](const auto& p) { return p.first == a; }))
          rels.append({a, QAccessible::Label});
    return rels;
  }

  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::ActionInterface)
      return InnerAction() ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    if (t == QAccessible::EditableTextInterface && ReadOnlyEdit()) return nullptr;
    return In() ? In()->interface_cast(t) : nullptr;
  }

  QStringList actionNames() const override { return InnerAction() ? InnerAction()->actionNames() : QStringList(); }
  void doAction(const QString& name) override {
    if (InnerAction()) InnerAction()->doAction(name);
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    auto r = LookupWidget(widget_.data());
    QString key = r ? MnemonicKey(*r) : QString();
    bool bound = (name == pressAction() && r && IsPushButtonRecord(*r)) || (name == setFocusAction() && r && TakesLabel(*r));
    if (!key.isEmpty() && bound) return {key};
    return {};
  }

 private:
  QAccessibleInterface* In() const { return QAccessible::accessibleInterface(inner_); }
  QAccessibleActionInterface* InnerAction() const { return In() ? In()->actionInterface() : nullptr; }
  bool ReadOnlyEdit() const {
    auto* e = qobject_cast<QLineEdit*>(widget_.data());
    return e && e->isReadOnly();
  }

  QPointer<QWidget> widget_;
  QAccessible::Id inner_;
};

bool g_askingQt = false;  // our factory stands aside while Qt makes its own interface

QAccessibleInterface* WrapQtInterface(QWidget* w) {
  g_askingQt = true;
  QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(w);
  g_askingQt = false;
  if (!inner) return nullptr;
  return new QtControlAccessible(w, QAccessible::uniqueId(inner));
}

// The name of a labelled object: the window text, with the '&' mnemonic
// markers taken out where the control shows them as underlines.
class RecordAccessible : public QAccessibleWidget {
 public:
  RecordAccessible(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

  // A top-level window disabled under a modal one keeps its Qt widget
  // enabled (its controls do not grey out); readers still learn it is off.
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (auto r = LookupWidget(widget()); r && (r->style & WS_DISABLED)) s.disabled = true;
    return s;
  }

  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
    auto r = LookupWidget(widget());
    if (!r || IsIconStatic(*r)) return QString();
    QString s = ToQt(r->text);
    if (r->isDialog || (IsStatic(*r) && (r->style & SS_NOPREFIX))) return s;
    return StripMnemonic(s);
  }

  // A dialog's controls in template order (Qt would give the order of its
  // own child list, which raising for the z-order turns around).
  int childCount() const override { return static_cast<int>(Kids().size()); }
  QAccessibleInterface* child(int i) const override {
    auto kids = Kids();
    return i >= 0 && i < static_cast<int>(kids.size()) ? kids[static_cast<size_t>(i)] : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    auto kids = Kids();
    auto at = std::find(kids.begin(), kids.end(), c);
    return at == kids.end() ? -1 : static_cast<int>(at - kids.begin());
  }

  // A label names the controls that take their name from it.
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    auto rels = QAccessibleWidget::relations(match);
    auto r = LookupWidget(widget());
    if (!r || !(match & QAccessible::Labelled) || r->isDialog) return rels;
    auto parent = Lookup(r->parent);
    if (!parent) return rels;
    for (HWND k : parent->children) {
      auto c = Lookup(k);
      if (!c || !TakesLabel(*c) || !c->widget || c->widget->accessibleName() != LabelOf(*c)) continue;
      if (auto label = LabelRecordOf(*c); label && label->hwnd == r->hwnd)
        if (auto* a = QAccessible::queryAccessibleInterface(c->widget.data())) rels.append({a, QAccessible::Labelled});
    }
    return rels;
  }

 private:
  std::vector<QAccessibleInterface*> Kids() const {
    std::vector<QAccessibleInterface*> kids;
    auto r = LookupWidget(widget());
    if (r && r->isDialog)
      for (HWND k : r->children)
        if (auto c = Lookup(k); c && c->widget && c->widget->parentWidget() == widget())
          if (auto* a = QAccessible::queryAccessibleInterface(c->widget.data())) kids.push_back(a);
    // Whatever else Qt shows inside, after the controls.
    for (int i = 0, n = QAccessibleWidget::childCount(); i < n; ++i)
      if (auto* a = QAccessibleWidget::child(i); a && std::find(kids.begin(), kids.end(), a) == kids.end())
        kids.push_back(a);
    return kids;
  }
};

QAccessibleInterface* Factory(const QString& cls, QObject* o) {
  if (g_askingQt || !o || !o->isWidgetType()) return nullptr;
  auto* w = static_cast<QWidget*>(o);
  // Called once per class up the hierarchy; answer only at the widget's own.
  if (cls != QLatin1String(w->metaObject()->className())) return nullptr;
  // Qt's controls are wrapped even when asked before their record exists (a
  // button disabled or focused as it is made): the wrapper reads the record
  // at each call, and without one it adds nothing.
  bool qtControl = qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QListWidget*>(w);
  auto r = LookupWidget(w);
  if (!r) return qtControl ? WrapQtInterface(w) : nullptr;
  if (r->isDialog) return new RecordAccessible(w, QAccessible::Dialog);
  if (IsGroupBox(*r)) return new RecordAccessible(w, QAccessible::Grouping);
  if (IsStatic(*r)) return new RecordAccessible(w, IsIconStatic(*r) ? QAccessible::Graphic : QAccessible::StaticText);
  if (TakesLabel(*r)) NameFromLabel(*r);
  r->accessibleQueried = true;
  return qtControl ? WrapQtInterface(w) : nullptr;  // Qt's own interface for its own widget
}

}  // namespace

char16_t MnemonicOf(const std::u16string& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != u'&') continue;
    if (s[i + 1] == u'&') {
      ++i;
      continue;
    }
    return QChar(s[i + 1]).toUpper().unicode();
  }
  return 0;
}

QString StripMnemonic(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != u'&') {
      out += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == u'&') {
      out += u'&';  // "&&" shows one ampersand
      ++i;
    }
  }
  return out;
}

void NameFromLabel(WindowRecord& rec) {
  if (!rec.widget || !rec.widget->accessibleName().isEmpty()) return;
  QString label = LabelOf(rec);
  if (!label.isEmpty()) rec.widget->setAccessibleName(label);
}

void NameUnlabelledControls(HWND parent) {
  auto p = Lookup(parent);
  if (!p) return;
  for (HWND k : p->children)
    if (auto r = Lookup(k); r && (r->className == u"Edit" || r->className == u"ListBox")) NameFromLabel(*r);
}

void NotifyNameChanged(QWidget* w) {
  if (!w) return;
  QAccessibleEvent ev(w, QAccessible::NameChanged);
  if (g_spy) g_spy(w, ev.type());
  QAccessible::updateAccessibility(&ev);
}

void ListLinesChanged(WindowRecord& rec) {
  // While no assistive technology listens, Qt keeps a list's item
  // interfaces cached across a change; a reader in this process (an
  // automation tool, a test) must still see the lines as they are now.
  if (!rec.accessibleQueried || !rec.widget || QAccessible::isActive()) return;
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(rec.widget.data());
  if (!a || !a->tableInterface()) return;
  QAccessibleTableModelChangeEvent ev(rec.widget.data(), QAccessibleTableModelChangeEvent::ModelReset);
  a->tableInterface()->modelChange(&ev);
}

void InstallAccessibility() {
  static bool done = false;
  if (done) return;
  done = true;
  QAccessible::installFactory(&Factory);
}

}  // namespace vuser::detail
