// The refresh tick of the real main dialog, run modally on the offscreen
// platform: each iteration sends WM_TIMER with the refresh timer's id to the
// dialog (its message map, OnTimer, two listings, two list boxes refilled,
// the time label) and lets the window repaint; beside it the plain Qt
// baselines. The soak runs 10,000 ticks and watches memory and descriptors.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>
#include <core/Handles.h>
#include <modules/PlatformModules.h>
#include <user/Window.h>

#include <stdio.h>
#include <stdlib.h>

#include <functional>

#include "stdafx.h"
#include "Varnel.h"
#include "VarnelDlg.h"

#include "BaselineViews.h"
#include "Folders.h"
#include "ProcessUsage.h"
#include "Sandbox.h"
#include "WinPath.h"

namespace {

// Opens the dialog's protected parts to the benchmarks, and runs them from
// inside its modal loop. The dialog's own one-second timer is killed so that
// only the ticks the benchmarks send are counted.
class BenchVarnelDlg : public CVarnelDlg
{
public:
	using CVarnelDlg::m_strFolder;
	using CVarnelDlg::m_lbRegularView;
	using CVarnelDlg::m_lbTransactionView;
	using CVarnelDlg::m_pTransaction;
	using CVarnelDlg::OnCreateTransaction;
	using CVarnelDlg::OnRollbackTransaction;

	std::function<void()> m_run;

protected:
	BOOL OnInitDialog() override
	{
		BOOL r = CVarnelDlg::OnInitDialog();
		KillTimer(REFRESH_TIMER_ID);
		QTimer::singleShot(0, [this] {
			m_run();
			EndDialog(IDOK);
		});
		return r;
	}
};

BenchVarnelDlg* g_dlg = nullptr;

void Tick() {
  ::SendMessageW(g_dlg->GetSafeHwnd(), WM_TIMER, REFRESH_TIMER_ID, 0);
  QCoreApplication::processEvents();
}

void UseFolder(int n) { g_dlg->m_strFolder = CString(vbench::Wide(vbench::DemoFolder(n)).c_str()); }

void BM_Tick(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  UseFolder(n);
  if (!::IsWindowVisible(g_dlg->GetSafeHwnd())) return state.SkipWithError("the dialog is not shown, so nothing repaints");
  Tick();  // untimed: the views hold this size, not the lines of whatever ran before
  for (auto _ : state) Tick();
  auto count = [](CListBox& lb) { return static_cast<int>(::SendMessageW(lb.GetSafeHwnd(), LB_GETCOUNT, 0, 0)); };
  if (count(g_dlg->m_lbRegularView) != n || count(g_dlg->m_lbTransactionView) != n)
    state.SkipWithError("the views do not show the folder");
  // Untimed: no other benchmark works in a heap strewn with these lines.
  for (CListBox* lb : {&g_dlg->m_lbRegularView, &g_dlg->m_lbTransactionView})
    ::SendMessageW(lb->GetSafeHwnd(), LB_RESETCONTENT, 0, 0);
  QCoreApplication::processEvents();
}

void BM_TickBaseline(benchmark::State& state) {
  static vbench::BaselineViews views;
  const int n = static_cast<int>(state.range(0));
  const std::string dir = vbench::DemoSubFolder(n);
  views.Refresh(dir);  // untimed, as for the dialog
  for (auto _ : state)
    if (views.Refresh(dir) != n) state.SkipWithError("baseline listed a wrong count");
  views.Clear();
}

// For a note: the same with two QListViews over QStringListModels.
void BM_TickModelBaseline(benchmark::State& state) {
  // Never destroyed: its models would outlive the Qt application at exit.
  static auto* views = new vbench::BaselineViews(vbench::BaselineViews::Kind::Models);
  const int n = static_cast<int>(state.range(0));
  const std::string dir = vbench::DemoSubFolder(n);
  views->Refresh(dir);
  for (auto _ : state)
    if (views->Refresh(dir) != n) state.SkipWithError("model baseline listed a wrong count");
  views->Clear();
}

// Qt's painting hands work to its global thread pool, whose workers come and
// go (each with an event descriptor of its own); they are ended before each
// count so that only descriptors the program holds are compared.
void Settle() {
  QCoreApplication::processEvents();
  QThreadPool::globalInstance()->waitForDone();
}

// 10,000 ticks on a folder of 1,000 entries, inside a transaction when one
// can be opened (both views then take their own path). Reported: resident
// growth in KiB, and the change of open descriptors and of handles.
void BM_SoakTicks(benchmark::State& state) {
  const char* env = getenv("VARNEL_BENCH_SOAK_TICKS");  // fewer for a quick look
  const int n = 1000, ticks = env && atoi(env) > 0 ? atoi(env) : 10000;
  UseFolder(n);
  g_dlg->OnCreateTransaction();
  bool transacted = g_dlg->m_pTransaction && g_dlg->m_pTransaction->m_hTransaction;
  if (!transacted) fprintf(stderr, "soak: no transaction could be opened; both views list plainly\n");
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) Tick();  // warm-up: caches, fonts, allocator pools
    Settle();
    long rss0 = vbench::ResidentKiB();
    int fds0 = vbench::OpenDescriptors();
    auto targets0 = vbench::DescriptorTargets();
    size_t handles0 = vcore::HandleCount();
    for (int i = 0; i < ticks; ++i) Tick();
    Settle();
    state.counters["growth_kib"] = static_cast<double>(vbench::ResidentKiB() - rss0);
    state.counters["fd_delta"] = vbench::OpenDescriptors() - fds0;
    auto targets1 = vbench::DescriptorTargets();
    for (const auto& [fd, what] : targets1)
      if (!targets0.count(fd) || targets0[fd] != what) fprintf(stderr, "soak: descriptor %d opened: %s\n", fd, what.c_str());
    for (const auto& [fd, what] : targets0)
      if (!targets1.count(fd) || targets1[fd] != what) fprintf(stderr, "soak: descriptor %d closed: %s\n", fd, what.c_str());
    state.counters["handle_delta"] = static_cast<double>(vcore::HandleCount()) - static_cast<double>(handles0);
  }
  state.counters["transacted"] = transacted ? 1 : 0;
  if (g_dlg->m_pTransaction) g_dlg->OnRollbackTransaction();
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {1000, 2000, 5000, 10000, 20000, 50000, 100000}) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Tick)->Apply(Sizes);
BENCHMARK(BM_TickBaseline)->Apply(Sizes);
BENCHMARK(BM_TickModelBaseline)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoakTicks)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  vbench::Sandbox sandbox;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  vuser::EnsureApplication();
  RegisterPlatformModules();
  theApp.SetCurrentHandles(GetModuleHandleW(nullptr), u"/opt/varnel/bin/Varnel");
  theApp.SetRegistryKey(_T("ZOZ Azev Application"));

  BenchVarnelDlg dlg;
  g_dlg = &dlg;
  theApp.m_pMainWnd = &dlg;
  dlg.m_run = [] { benchmark::RunSpecifiedBenchmarks(); };
  INT_PTR rc = dlg.DoModal();
  theApp.m_pMainWnd = nullptr;
  g_dlg = nullptr;
  benchmark::Shutdown();
  if (rc != IDOK) {
    fprintf(stderr, "the main dialog could not be run (DoModal gave %ld)\n", static_cast<long>(rc));
    return 1;
  }
  return 0;
}
