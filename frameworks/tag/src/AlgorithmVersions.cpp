/*
 * Asks the analysis service for its latest algorithm versions and hands the answer to
 * BRVTagApplyAlgorithmVersions. The address comes from the preferences, and without one nothing is
 * sent. The request runs as background work; a failure is logged and leaves the stored versions as
 * they were.
 */
#include <brvtag/Tag.h>

#include <brvtag/CustomProperty.h>

#include <brvtoolkit/Preferences.h>
#include <brvtoolkit/WebService.h>

#include <vlplatform/Log.h>

#include <string_view>

namespace {

// The answer is a small JSON object; anything longer is not it.
constexpr qint64 kMaximumAnswerBytes = 64 * 1024;
constexpr int kTimeoutMilliseconds = 60000;

void failedToGet(const std::string& why) {
  vl::log::printf(vl::log::Level::Error, "failed to get algorithm version from the server: %s", why.c_str());
}

}  // namespace

void BRVTag::updateAlgorithmVersions() {
  const std::string base = brv::sharedPreferences()->text(brv::BRVAnalysisServiceURLKey);
  if (base.empty()) {
    vl::log::info("analysis service address not set: the algorithm versions are not asked for");
    return;
  }
  QUrl url(QString::fromStdString(base));
  QString path = url.path();
  // A base path ending in a slash would otherwise give a double one: "/api/" is cut to "/api"
  // before the service path is added.
  if (path.endsWith(u'/')) path.chop(1);
  url.setPath(path + QStringLiteral("/Services/Analysis/LatestAlgorithmVersions"));
  brv::URLRequest request;
  request.url = url;
  request.timeoutMilliseconds = kTimeoutMilliseconds;
  request.maximumReplyBytes = kMaximumAnswerBytes;
  // The request is captured by value because the work can outlive this call.
  brv::startBackgroundWork([request] {
    const auto result = brv::sendSynchronously(request);
    if (!result.delivered()) {
      failedToGet(result.error ? result.error->description.toStdString() : std::string("no reply"));
      return;
    }
    // An error page is not the versions, whatever it holds.
    if (result.statusCode != 200) {
      failedToGet("status " + std::to_string(result.statusCode));
      return;
    }
    BRVTagApplyAlgorithmVersions(std::string_view(result.body.constData(), std::size_t(result.body.size())));
  });
}
