// The font system started on its own thread at the top of main must be the
// configuration fontconfig's own start would have loaded: the same
// configuration files, cache folders and fonts, and the same choice of face
// for the families the dialogs ask for. A difference would show as other
// fonts, or none, for some names in the lists.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QFontDatabase>

#include <set>
#include <string>

#include <user/Window.h>

#include "FontStart.h"

namespace {

// Only what the test reads of fontconfig's public interface.
struct FcFontSetView {
  int nfont;
  int sfont;
  void** fonts;
};

struct Fc {
  void* (*getCurrent)() = nullptr;
  void* (*loadConfigAndFonts)() = nullptr;
  void* (*configFiles)(void*) = nullptr;
  void* (*cacheDirs)(void*) = nullptr;
  unsigned char* (*next)(void*) = nullptr;
  void (*done)(void*) = nullptr;
  FcFontSetView* (*fonts)(void*, int) = nullptr;
  void* (*nameParse)(const unsigned char*) = nullptr;
  int (*substitute)(void*, void*, int) = nullptr;
  void (*defaultSubstitute)(void*) = nullptr;
  void* (*match)(void*, void*, int*) = nullptr;
  int (*getString)(void*, const char*, int, unsigned char**) = nullptr;
  void (*destroy)(void*) = nullptr;
  void (*configDestroy)(void*) = nullptr;

  template <typename F>
  static void Find(F* fn, const char* name) {
    *fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  }
  bool Load() {
    Find(&getCurrent, "FcConfigGetCurrent");
    Find(&loadConfigAndFonts, "FcInitLoadConfigAndFonts");
    Find(&configFiles, "FcConfigGetConfigFiles");
    Find(&cacheDirs, "FcConfigGetCacheDirs");
    Find(&next, "FcStrListNext");
    Find(&done, "FcStrListDone");
    Find(&fonts, "FcConfigGetFonts");
    Find(&nameParse, "FcNameParse");
    Find(&substitute, "FcConfigSubstitute");
    Find(&defaultSubstitute, "FcDefaultSubstitute");
    Find(&match, "FcFontMatch");
    Find(&getString, "FcPatternGetString");
    Find(&destroy, "FcPatternDestroy");
    Find(&configDestroy, "FcConfigDestroy");
    return getCurrent && loadConfigAndFonts && configFiles && cacheDirs && next && done && fonts && nameParse &&
           substitute && defaultSubstitute && match && getString && destroy && configDestroy;
  }

  std::set<std::string> Strings(void* list) {
    std::set<std::string> out;
    if (!list) return out;
    while (unsigned char* s = next(list)) out.insert(reinterpret_cast<char*>(s));
    done(list);
    return out;
  }

  std::set<std::string> FontFiles(void* config) {
    std::set<std::string> out;
    FcFontSetView* set = fonts(config, 0 /* FcSetSystem */);
    for (int i = 0; set && i < set->nfont; ++i) {
      unsigned char* file = nullptr;
      if (getString(set->fonts[i], "file", 0, &file) == 0 && file) out.insert(reinterpret_cast<char*>(file));
    }
    return out;
  }

  std::string Matched(void* config, const char* family) {
    void* pattern = nameParse(reinterpret_cast<const unsigned char*>(family));
    substitute(config, pattern, 0 /* FcMatchPattern */);
    defaultSubstitute(pattern);
    int result = 0;
    void* found = match(config, pattern, &result);
    std::string file;
    unsigned char* f = nullptr;
    if (found && getString(found, "file", 0, &f) == 0 && f) file = reinterpret_cast<char*>(f);
    if (found) destroy(found);
    destroy(pattern);
    return file;
  }
};

TEST(FontStart, LoadsWhatFontconfigItselfWouldLoad) {
  // Qt's GUI library, and with it fontconfig, loaded as in the program (never called here).
  volatile auto keep = &QFontDatabase::families;
  (void)keep;
  vuser::StartFontSystem();
  vuser::detail::AwaitFontSystem();
  Fc fc;
  ASSERT_TRUE(fc.Load()) << "fontconfig is not in the process";
  void* started = fc.getCurrent();
  void* own = fc.loadConfigAndFonts();
  ASSERT_NE(started, nullptr);
  ASSERT_NE(own, nullptr);

  EXPECT_EQ(fc.Strings(fc.configFiles(started)), fc.Strings(fc.configFiles(own)));
  EXPECT_EQ(fc.Strings(fc.cacheDirs(started)), fc.Strings(fc.cacheDirs(own)));
  std::set<std::string> files = fc.FontFiles(started);
  EXPECT_FALSE(files.empty()) << "no fonts at all";
  EXPECT_EQ(files, fc.FontFiles(own));
  for (const char* family : {"Liberation Sans", "MS Shell Dlg 2", "sans-serif", "serif", "monospace",
                             "Liberation Sans:weight=200", "Noto Sans CJK JP"})
    EXPECT_EQ(fc.Matched(started, family), fc.Matched(own, family)) << family;
  fc.configDestroy(own);
}

}  // namespace
