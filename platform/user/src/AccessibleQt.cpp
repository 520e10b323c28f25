// What assistive technology reads from our windows, through Qt's
// accessibility interface. Push buttons, edits and list boxes are Qt's own
// widgets and keep Qt's interfaces (role, caption without '&', states, list
// items, the edit's text); dialogs, statics and group boxes are widgets of
// our own, so a factory gives them their role and name from the window
// record. An edit or list box takes its name as Windows gives an unlabelled
// control one: the text of the static just before it in z-order, else the
// caption of the group box that frames it.
#include <QAccessible>
#include <QAccessibleWidget>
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
};

QRect Frame(const WindowRecord& r) { return r.widget ? r.widget->geometry() : QRect(); }

QString LabelOf(const WindowRecord& ctl) {
  auto parent = Lookup(ctl.parent);
  if (!parent) return QString();
  const auto& kids = parent->children;
  auto at = std::find(kids.begin(), kids.end(), ctl.hwnd);
  if (at != kids.begin() && at != kids.end()) {
    auto prev = Lookup(*(at - 1));
    if (prev && IsStatic(*prev) && !IsIconStatic(*prev) && !prev->text.empty())
      return StripMnemonic(ToQt(prev->text));
  }
  // The innermost group box around the control.
  QRect me = Frame(ctl);
  RecordPtr best;
  for (HWND k : kids) {
    auto g = Lookup(k);
    if (!g || !IsGroupBox(*g) || g->text.empty() || !Frame(*g).contains(me)) continue;
    if (!best || Frame(*best).contains(Frame(*g))) best = g;
  }
  return best ? StripMnemonic(ToQt(best->text)) : QString();
}

QAccessibleInterface* Factory(const QString& cls, QObject* o) {
  if (!o || !o->isWidgetType()) return nullptr;
  auto* w = static_cast<QWidget*>(o);
  // Called once per class up the hierarchy; answer only at the widget's own.
  if (cls != QLatin1String(w->metaObject()->className())) return nullptr;
  auto r = LookupWidget(w);
  if (!r) return nullptr;
  if (r->isDialog) return new RecordAccessible(w, QAccessible::Dialog);
  if (IsGroupBox(*r)) return new RecordAccessible(w, QAccessible::Grouping);
  if (IsStatic(*r)) return new RecordAccessible(w, IsIconStatic(*r) ? QAccessible::Graphic : QAccessible::StaticText);
  if (r->className == u"Edit" || r->className == u"ListBox") NameFromLabel(*r);
  r->accessibleQueried = true;
  return nullptr;  // Qt's own interface for its own widget
}

}  // namespace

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
