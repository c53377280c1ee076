// Replies of the feedback and news services.
#include <brvtoolkit/Feedback.h>
#include <brvtoolkit/News.h>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The explicit length keeps zero bytes inside the input instead of ending the reply there.
  const QByteArray reply(reinterpret_cast<const char*>(data), qsizetype(size));
  (void)brv::BRVFeedbackController::replyMessage(reply);
  (void)brv::BRVNewsServiceClient::unreadCountFromReply(reply);
  // Zero even for malformed replies, since libFuzzer reserves other values.
  return 0;
}
