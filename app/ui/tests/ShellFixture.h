/*
 * Gives window tests a delegate and main window that read and write under a temporary folder.
 * SetUp redirects the environment first, then creates the application, the defaults and the
 * presenter, and hands the last two to the delegate as services. Tests then drive window_ and read
 * the outcome from presenter_, defaults_ and reachable_.
 */
#pragma once

#include "FolderRemovedAtExit.h"
#include "UiTestSupport.h"

#include <vlui/AppDelegate.h>
#include <vlui/Fonts.h>
#include <vlui/MainWindow.h>

#include <brvtoolkit/Desktop.h>
#include <vlpipeline/UserDefaults.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>

namespace vl::ui::test {

// Answers alerts with a set button and keeps what it was shown.
struct AnsweringPresenter : brv::AlertPresenter {
  int answer = 0;
  std::vector<brv::Alert> shown;
  // Returns at once without waiting for a user, so a test sets answer before the step that raises
  // the alert.
  int runModal(const brv::Alert& alert) override {
    shown.push_back(alert);
    return answer;
  }
};

// A delegate and its window over a private home folder and defaults file.
class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here returns before the environment is touched, and GoogleTest then skips the test
    // body.
    ASSERT_TRUE(home_.isValid());
    removeAtExit(home_);
    // HOME, for example, becomes home_'s path plus "/HOME". The variables are process-wide and
    // stay set after the test.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_MUSIC_DIR", "XDG_RUNTIME_DIR"})
      setenv(name, (home_.path() + u'/' + QString::fromLatin1(name)).toLocal8Bit().constData(), 1);
    QDir().mkpath(home_.path() + QStringLiteral("/XDG_RUNTIME_DIR"));
    QFile::setPermissions(home_.path() + QStringLiteral("/XDG_RUNTIME_DIR"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    application();
    registerApplicationFonts(QStringLiteral(VL_APP_CONTENTS_DIR "/Resources/fonts"));
    defaults_ = std::make_shared<vl::pipeline::UserDefaults>((home_.path() + QStringLiteral("/defaults.conf")).toStdString());
    vl::pipeline::UserDefaults::setStandard(defaults_);
    presenter_ = std::make_shared<AnsweringPresenter>();
    VLAppDelegate::Services services;
    services.defaults = defaults_;
    services.presenter = presenter_;
    services.applicationVersion = QStringLiteral("2.0");
    services.showAgreement = [] { return true; };
    services.shutdownHosts = [] {};
    services.useNetworkInformation = false;
    services.whenReachable = [this] { ++reachable_; };
    delegate_ = std::make_unique<VLAppDelegate>(services);
    window_ = delegate_->mainWindow();
  }

  // Creates an empty file, with any subfolders in name; an existing file is truncated.
  QString file(const QString& name) {
    const QString path = home_.path() + QStringLiteral("/in/") + name;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    return path;
  }

  QTemporaryDir home_;
  std::shared_ptr<vl::pipeline::UserDefaults> defaults_;
  std::shared_ptr<AnsweringPresenter> presenter_;
  // Declared after defaults_ and presenter_, so it is destroyed before them.
  std::unique_ptr<VLAppDelegate> delegate_;
  // Owned by delegate_; not to be used once that is reset.
  VLMainWindow* window_ = nullptr;
  int reachable_ = 0;
};

}  // namespace vl::ui::test
