// Fontconfig reads its whole configuration (some fifty files) and its font
// caches on first use, which is most of what the first line of text costs.
// Done on a thread started at the top of main, that runs while Qt and the
// program set themselves up. Qt's own first fontconfig call must come after
// it has finished, or both would load a configuration: whatever may reach
// Qt's font database waits in AwaitFontSystem first.
//
// The functions are looked up in the fontconfig that Qt's font database has
// loaded, so nothing here decides which one that is, or whether there is one.
#include "FontStart.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <user/Window.h>

#include <clocale>
#include <mutex>

namespace {

struct Fontconfig {
  int (*init)();
  void* (*configCreate)();
  int (*parseAndLoad)(void* config, const unsigned char* file, int complain);
  void* (*cacheDirs)(void* config);
  unsigned char* (*strListNext)(void* list);
  void (*strListDone)(void* list);
  int (*buildFonts)(void* config);
  int (*setCurrent)(void* config);
  void (*configDestroy)(void* config);
};

Fontconfig g_fc;
pthread_t g_thread;
bool g_started = false;
std::once_flag g_joined;

template <typename F>
bool Find(F* fn, const char* name) {
  *fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  return *fn != nullptr;
}

bool HasCacheDir(void* config) {
  void* list = g_fc.cacheDirs(config);
  if (!list) return false;
  bool any = g_fc.strListNext(list) != nullptr;
  g_fc.strListDone(list);
  return any;
}

// What FcInit loads, made current, but without FcInit's extra parse of every
// configuration template the system has not enabled (only so that
// fc-conflist can list them), about a third of its work. The configuration
// and the fonts are the same. Whatever is out of the ordinary (no
// configuration, no cache folder, fontconfig's debugging output asked for)
// is left to FcInit, which knows what to do then.
bool LoadConfiguration() {
  if (!g_fc.configCreate || getenv("FC_DEBUG")) return false;
  void* config = g_fc.configCreate();
  if (!config) return false;
  bool ok = g_fc.parseAndLoad(config, nullptr, 1) && HasCacheDir(config) && g_fc.buildFonts(config) &&
            g_fc.setCurrent(config);
  g_fc.configDestroy(config);  // the current configuration holds a reference of its own
  return ok;
}

void* Run(void*) {
  if (!LoadConfiguration()) g_fc.init();
  return nullptr;
}

void Join() {
  std::call_once(g_joined, [] { pthread_join(g_thread, nullptr); });
}

}  // namespace

void vuser::StartFontSystem() {
  if (g_started) return;
  if (!Find(&g_fc.init, "FcInit")) return;
  Fontconfig& f = g_fc;
  if (!(Find(&f.configCreate, "FcConfigCreate") && Find(&f.parseAndLoad, "FcConfigParseAndLoad") &&
        Find(&f.cacheDirs, "FcConfigGetCacheDirs") && Find(&f.strListNext, "FcStrListNext") &&
        Find(&f.strListDone, "FcStrListDone") && Find(&f.buildFonts, "FcConfigBuildFonts") &&
        Find(&f.setCurrent, "FcConfigSetCurrent") && Find(&f.configDestroy, "FcConfigDestroy")))
    f.configCreate = nullptr;
  // Fontconfig reads numbers in the locale's notation, and the Qt
  // application sets the locale from the environment: the numeric part is
  // set here first, so that Qt's setting leaves it as it is while the thread
  // parses.
  setlocale(LC_NUMERIC, "");
  // The scheduler leaves a new thread on its creator's processor until the
  // creator's time slice ends, which is about as long as the whole start:
  // another processor lets it run beside main at once.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  cpu_set_t cpus;
  int here = sched_getcpu();
  if (here >= 0 && sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1) {
    CPU_CLR(here, &cpus);
    pthread_attr_setaffinity_np(&attr, sizeof cpus, &cpus);
  }
  g_started = pthread_create(&g_thread, &attr, Run, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (g_started) atexit(Join);  // an early exit does not tear the process down under it
}

void vuser::detail::AwaitFontSystem() {
  if (g_started) Join();
  SettleApplicationFont();
}
