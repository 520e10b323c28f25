// The font system's start on a thread of its own (see FontStart.cpp).
#pragma once

#include <QStringList>

namespace vuser::detail {

// Waits until the start begun by StartFontSystem has finished; at once when
// none was begun. Called before anything that may reach Qt's font database.
// The first call also settles the application font.
void AwaitFontSystem();

// The given face if it is installed, else its substitutes from the first
// installed one on (the face itself when none is).
QStringList InstalledFamilies(const QString& face);

// Names the application font's installed substitute first (see
// InstalledFamilies); once the font system has started.
void SettleApplicationFont();

}  // namespace vuser::detail
