// The program's entry: the framework supplies main. It brings up the
// platform (the font system on a thread of its own, the Qt application behind
// the user layer, the system modules), then hands over to the global
// application object through AfxWinMain.
#include <framework/WinApp.h>
#include <user/Window.h>

// The platform modules' library is linked when it is built (see CMakeLists.txt).
#ifdef VFW_HAVE_PLATFORM_MODULES
#include <modules/PlatformModules.h>
#endif

int main(int argc, char** argv) {
  vuser::StartFontSystem();
  vuser::InitApplication(argc, argv);
#ifdef VFW_HAVE_PLATFORM_MODULES
  RegisterPlatformModules();
#endif
  return AfxWinMain(GetModuleHandleW(nullptr), nullptr, 1 /* SW_SHOWNORMAL */);
}
