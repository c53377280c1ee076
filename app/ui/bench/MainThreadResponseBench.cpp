// How long the window keeps the user waiting while a batch runs: a key pressed in the file list
// and a switch of panels (the View menu's keys), each posted to the main thread as input is, and
// timed until the window has handled it and started drawing the result. The same probes run on
// the idle window and during a batch of real files (a folder of them, eight at a time), in the
// same run; the figures are milliseconds and the ratio batch / idle. The longest stretches the main
// thread spent in one event during the batch are printed with what they were, to find what
// blocks it.
//   idle_p50_ms, idle_p95_ms, idle_max_ms     the idle window
//   batch_p50_ms, batch_p95_ms, batch_max_ms  during the batch
//   batch_over_100ms                          probes answered later than 100 ms
//   p95_vs_idle                               batch_p95_ms / idle_p95_ms
// VL_RESPONSEBENCH_FILES sets the number of files (default 32, at least 8), VL_RESPONSEBENCH_SECONDS
// the length of each (default 60). VL_RESPONSEBENCH_TRACE=1 prints every probe.
#include <vlui/AppDelegate.h>
#include <vlui/Colors.h>
#include <vlui/FileList.h>
#include <vlui/Fonts.h>
#include <vlui/MainQueuePump.h>
#include <vlui/MainWindow.h>

#include <brvtoolkit/Desktop.h>
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/FileItem.h>
#include <vlpipeline/Processor.h>
#include <vlpipeline/TagServices.h>
#include <vlpipeline/UserDefaults.h>
#include <vlplatform/Dispatch.h>

#include <benchmark/benchmark.h>

#include "ScratchFolder.h"

#include <vlaudiotest/Fixtures.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Times every event the main thread handles; keeps the longest ones while `recording`.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  struct Stretch {
    double ms;
    double cpuMs;
    std::string what;
  };
  static double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  }
  bool recording = false;
  std::vector<Stretch> longest;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!recording) return QApplication::notify(receiver, event);
    const int type = event->type();
    // Nested events (a paint inside a layout) count in their own line and in the outer one.
    const std::string what = "event " + std::to_string(type) + " to " +
                             (receiver ? receiver->metaObject()->className() : "?") +
                             (receiver && !receiver->objectName().isEmpty()
                                  ? " '" + receiver->objectName().toStdString() + "'"
                                  : std::string());
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = threadCpuMs();
    const bool result = QApplication::notify(receiver, event);
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    // Wall time and the main thread's own CPU time: a long event with little CPU waited for a
    // core (or a lock), one with as much CPU did work.
    if (ms >= 20) longest.push_back({ms, threadCpuMs() - cpu0, what});
    return result;
  }
};

TimedApplication& application() {
  static int argc = 1;
  static char name[] = "MainThreadResponseBench";
  static char* argv[] = {name, nullptr};
  static TimedApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("VELMORA_MAIN_BUNDLE", fs::path(VL_APP_CONTENTS_DIR).parent_path().c_str(), 0);
    return new TimedApplication(argc, argv);
  }();
  return *app;
}

struct Quiet : brv::AlertPresenter {
  int runModal(const brv::Alert&) override { return 0; }
};

// Posts one probe and waits for its answer: the input handled and the result's first paint.
class Prober : public QObject {
 public:
  explicit Prober(vl::ui::VLMainWindow& window) : window_(window) { qApp->installEventFilter(this); }
  ~Prober() override { qApp->removeEventFilter(this); }

  // A key in the list (the selection moves down), or a switch to the other panel.
  double probe(bool switchPanel) {
    answered_ = false;
    clock_.start();
    if (switchPanel) {
      const bool toTemplates = window_.currentPanel() == QLatin1String("files");
      target_ = nullptr;
      QMetaObject::invokeMethod(
          &window_,
          [this, toTemplates] {
            window_.action(toTemplates ? QStringLiteral("showTemplatePanel") : QStringLiteral("showFilesPanel"))->trigger();
            // The panel now shown: its first paint is the answer (the tab buttons paint sooner).
            auto* panels = window_.findChild<QStackedWidget*>(QStringLiteral("tabView"));
            waitingForPaintOf_ = panels ? panels->currentWidget() : window_.centralWidget();
          },
          Qt::QueuedConnection);
    } else {
      waitingForPaintOf_ = nullptr;
      target_ = window_.fileTable();
      // Down and up in turn, so that the selection always has somewhere to go.
      QCoreApplication::postEvent(target_, new QKeyEvent(QEvent::KeyPress, down_ ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier));
      down_ = !down_;
    }
    QElapsedTimer limit;
    limit.start();
    while (!answered_ && limit.elapsed() < 20'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (std::getenv("VL_RESPONSEBENCH_TRACE"))
      std::fprintf(stderr, "probe %s: %s %.1f ms\n", switchPanel ? "panel" : "key", answered_ ? "answered" : "no answer",
                   answered_ ? answeredMs_ : double(limit.elapsed()));
    return answered_ ? answeredMs_ : 20'000;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (answered_ || !clock_.isValid()) return false;
    if (target_ && watched == target_ && event->type() == QEvent::KeyPress) {
      // The list has the key now; the answer shows at its next paint.
      waitingForPaintOf_ = window_.fileTable();
      target_ = nullptr;
    } else if (waitingForPaintOf_ && event->type() == QEvent::Paint) {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && (widget == waitingForPaintOf_ || waitingForPaintOf_->isAncestorOf(widget))) {
        answeredMs_ = double(clock_.nsecsElapsed()) / 1e6;
        answered_ = true;
      }
    }
    return false;
  }

 private:
  vl::ui::VLMainWindow& window_;
  QElapsedTimer clock_;
  QObject* target_ = nullptr;
  QWidget* waitingForPaintOf_ = nullptr;
  bool answered_ = false;
  bool down_ = true;
  double answeredMs_ = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size()))) - (p > 0 ? 1 : 0));
  return v[i];
}

void pause(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_MainThreadResponse(benchmark::State& state) {
  auto& app = application();
  vl::test::ScratchFolder scratch("vlresponsebench");
  const fs::path home = scratch.path();
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    fs::create_directories(home / name);
    setenv(name, (home / name).c_str(), 1);
  }
  fs::permissions(home / "XDG_RUNTIME_DIR", fs::perms::owner_all, fs::perm_options::replace);
  QApplication::setPalette(vl::ui::VLColors::applicationPalette());
  vl::ui::registerBundleFonts();
  vl::pipeline::VLFileEnhancer::setResourcesFolder(fs::path(VL_APP_CONTENTS_DIR) / "Resources");
  vl::pipeline::setFileItemServices(vl::pipeline::makeTagFileItemServices());
  auto defaults = std::make_shared<vl::pipeline::UserDefaults>((home / "defaults.conf").string());
  vl::pipeline::UserDefaults::setStandard(defaults);
  defaults->setInteger("output option", 1);  // results beside the inputs
  defaults->setInteger("maximum parallel tasks", 8);
  defaults->setInteger("show processing info", 1);

  const char* secondsText = std::getenv("VL_RESPONSEBENCH_SECONDS");
  const double seconds = secondsText ? std::max(5.0, std::atof(secondsText)) : 60.0;
  const char* filesText = std::getenv("VL_RESPONSEBENCH_FILES");
  const int files = filesText ? std::max(8, std::atoi(filesText)) : 32;
  fs::create_directories(home / "music");
  std::vector<std::string> songs;
  vl::audiotest::writeWav((home / "music" / "song 1.wav").string(),
                          vl::audiotest::makeSignal(std::size_t(44100 * seconds), 2, 44100, 16));
  for (int i = 1; i <= files; ++i) {
    const fs::path song = home / "music" / ("song " + std::to_string(i) + ".wav");
    if (i > 1) fs::copy_file(home / "music" / "song 1.wav", song);
    songs.push_back(song.string());
  }

  std::vector<double> idle, busy;
  double batchSeconds = 0;
  for (auto _ : state) {
    vl::ui::MainQueuePump pump;
    vl::ui::VLAppDelegate::Services services;
    services.defaults = defaults;
    services.presenter = std::make_shared<Quiet>();
    services.applicationVersion = QStringLiteral("2.0");
    services.showAgreement = [] { return true; };
    services.useNetworkInformation = false;
    // The setup assistant of a first start would cover the panels, and nothing under it paints.
    services.offerSetupAtFirstStart = false;
    vl::ui::VLAppDelegate delegate(services);
    if (!delegate.applicationDidFinishLaunching()) {
      state.SkipWithError("the application did not start");
      return;
    }
    vl::ui::VLMainWindow& window = *delegate.mainWindow();
    window.resize(1000, 700);
    QStringList paths;
    for (const auto& s : songs) paths << QString::fromStdString(s);
    window.addPaths(paths);
    pause(500);
    Prober prober(window);
    // Each panel built once before the figures count: a first showing builds its views.
    for (int i = 0; i < 4; ++i) prober.probe(true);
    window.showFilesPanel();
    window.fileTable()->selectRow(0);
    // A key in the list, then away to the templates and back: the list is shown for each key.
    const auto round = [&prober](std::vector<double>& into) {
      for (const bool switchPanel : {false, true, true}) {
        into.push_back(prober.probe(switchPanel));
        pause(100);
      }
    };
    for (int i = 0; i < 15; ++i) round(idle);
    window.showFilesPanel();
    app.longest.clear();
    app.recording = true;
    QElapsedTimer batch;
    batch.start();
    window.action(QStringLiteral("start"))->trigger();
    while (delegate.processor().isProcessing() && batch.elapsed() < 30 * 60 * 1000) round(busy);
    app.recording = false;
    batchSeconds = double(batch.elapsed()) / 1000.0;
    for (const auto& file : delegate.processor().files())
      if (file->status() != vl::pipeline::VLFile::Finished) {
        state.SkipWithError(("a file did not finish: " + file->statusString()).c_str());
        return;
      }
    state.SetIterationTime(batchSeconds);
  }
  const auto over = std::count_if(busy.begin(), busy.end(), [](double ms) { return ms > 100; });
  state.counters["idle_p50_ms"] = percentile(idle, 0.5);
  state.counters["idle_p95_ms"] = percentile(idle, 0.95);
  state.counters["idle_max_ms"] = percentile(idle, 1.0);
  state.counters["batch_p50_ms"] = percentile(busy, 0.5);
  state.counters["batch_p95_ms"] = percentile(busy, 0.95);
  state.counters["batch_max_ms"] = percentile(busy, 1.0);
  state.counters["batch_probes"] = double(busy.size());
  state.counters["batch_over_100ms"] = double(over);
  state.counters["batch_s"] = batchSeconds;
  state.counters["p95_vs_idle"] = percentile(idle, 0.95) > 0 ? percentile(busy, 0.95) / percentile(idle, 0.95) : 0;
  auto& longest = app.longest;
  std::sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a.ms > b.ms; });
  struct Seen {
    int count = 0;
    double longest = 0, cpuOfLongest = 0, cpuTotal = 0;
  };
  std::map<std::string, Seen> byWhat;
  for (const auto& s : longest) {
    auto& entry = byWhat[s.what];
    ++entry.count;
    entry.cpuTotal += s.cpuMs;
    if (s.ms > entry.longest) entry.longest = s.ms, entry.cpuOfLongest = s.cpuMs;
  }
  std::fprintf(stderr, "main-thread events of 20 ms or more during the batch: count, longest (its CPU), CPU of all\n");
  for (const auto& [what, e] : byWhat)
    std::fprintf(stderr, "  %4d  %7.1f ms (%6.1f ms CPU)  %8.1f ms CPU  %s\n", e.count, e.longest, e.cpuOfLongest, e.cpuTotal,
                 what.c_str());
}

}  // namespace

BENCHMARK(BM_MainThreadResponse)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
