/*
 * Makes one parameter stand in for another: the target's settings are copied once, then changes
 * are mirrored both ways through events. setTarget takes over the description and current value
 * and connects four listeners on each side; the mirror and gesture methods carry values,
 * modulation offsets and edit gestures across. A write on one side can come back as an event from
 * the other, so syncDepth_, gestureActive_ and the comparison in copyName stop the echo. Text goes
 * through the target's own mapper and formatter.
 */
#include <corvessa/knotlets/KnotletParameterProxy.h>


namespace corvessa::knotletwrapperdetail {

namespace {

constexpr std::uint32_t kHostMode = 0x2;
constexpr std::uint32_t kAllFlags = 0xFFFFFFFF;

// Offsets differ only by an ordered comparison: a NaN on either side counts as equal, so a NaN
// is never copied across and never announced.
bool proxySameOffset(float a, float b) { return !(a < b || a > b); }

// The comparison ends the loop between the two name listeners: the call that comes back finds
// equal names and sets nothing.
void copyName(const ParameterBase& from, ParameterBase& to) {
  if (from.getName() != to.getName()) to.setName(from.getName());
}


}  // namespace

KnotletParameterFormatter::KnotletParameterFormatter(boost::shared_ptr<ParameterBase> target)
    : RawFormatter<float>(false, false, 3, L""), target_(std::move(target)) {}

// The proxy's own mapper spans only 0 to 1, so the target's mapper turns the normalized value into
// the raw one its formatter expects. Without a target, mapper or formatter the text is empty.
std::wstring KnotletParameterFormatter::format(float normalized) const {
  const RawParameterMapper* mapper = target_ ? target_->getRawMapper() : nullptr;
  const auto formatter = target_ ? target_->getRawFormatter() : nullptr;
  if (mapper == nullptr || !formatter) return {};
  ParameterRawData raw;
  mapper->normalizedToRaw(normalized, raw);
  return formatter->formatRaw(raw);
}

std::wstring KnotletParameterFormatter::formatOffset(float normalized) const {
  const RawParameterMapper* mapper = target_ ? target_->getRawMapper() : nullptr;
  const auto formatter = target_ ? target_->getRawFormatter() : nullptr;
  if (mapper == nullptr || !formatter) return {};
  ParameterRawData raw;
  mapper->normalizedToRaw(normalized, raw);
  return formatter->formatRawOffset(raw);
}

float KnotletParameterFormatter::parse(const std::wstring& text) const {
  const RawParameterMapper* mapper = target_ ? target_->getRawMapper() : nullptr;
  const auto formatter = target_ ? target_->getRawFormatter() : nullptr;
  if (mapper == nullptr || !formatter) return 0.0f;
  ParameterRawData raw;
  formatter->parseRaw(text, raw);
  return mapper->rawToNormalized(raw);
}

KnotletParameterProxy::~KnotletParameterProxy() { setTarget({}); }

void KnotletParameterProxy::disconnectAll() {
  const EventToken& token = getEventToken();
  for (ParameterBase* p : {static_cast<ParameterBase*>(this), target_.get()}) {
    p->changedEvent.disconnect(token);
    p->editBeginEvent.disconnect(token);
    p->editEndEvent.disconnect(token);
    p->nameChangedEvent.disconnect(token);
  }
}

void KnotletParameterProxy::setTarget(boost::shared_ptr<ParameterBase> target) {
  // The old listeners must go before target_ changes, because disconnectAll reaches the old target
  // through it.
  if (target_) disconnectAll();
  target_ = std::move(target);
  if (!target_) return;

  mapper_ = boost::shared_ptr<const LinearMapper<float>>(new LinearMapper<float>(0.0f, 1.0f));
  formatter_ = boost::shared_ptr<const Formatter>(new KnotletParameterFormatter(target_));
  // The copying is done before the listeners below exist, so taking over a target writes nothing
  // back to it.
  defaultValue_ = target_->getDefaultNormalized();
  value_ = normalizedValue_ = target_->getNormalized();
  copyName(*target_, *this);
  index = target_->index;
  automationIndex = target_->automationIndex;
  modulationConfigIndex = target_->modulationConfigIndex;
  modulatable = target_->modulatable;
  setOwner(target_->getOwner());
  hidden = target_->hidden;
  syncDirection = target_->syncDirection;
  level = target_->level;
  markTextsStale();

  const EventToken& token = getEventToken();
  changedEvent.thenPlain(token, [this] { mirrorToTarget(); }, kAllFlags);
  editBeginEvent.thenPlain(token, [this] { gestureToTarget(true); });
  editEndEvent.thenPlain(token, [this] { gestureToTarget(false); });
  nameChangedEvent.thenPlain(token, [this] { copyName(*this, *target_); });
  target_->changedEvent.thenPlain(token, [this] { mirrorToProxy(); }, kAllFlags);
  target_->editBeginEvent.thenPlain(token, [this] { gestureToProxy(true); });
  target_->editEndEvent.thenPlain(token, [this] { gestureToProxy(false); });
  target_->nameChangedEvent.thenPlain(token, [this] { copyName(*target_, *this); });
}

void KnotletParameterProxy::mirrorToTarget() {
  if (syncDepth_ != 0) return;
  // Setting the target can fire its changedEvent, whose listener calls mirrorToProxy; the nonzero
  // depth makes that call return at once.
  syncDepth_ = 1;
  if (!proxySameOffset(getModulationOffset(), target_->getModulationOffset()))
    target_->setModulationOffset(getModulationOffset());
  target_->setNormalized(value_, kHostMode);
  syncDepth_ = 0;
}

void KnotletParameterProxy::mirrorToProxy() {
  if (syncDepth_ != 0) return;
  syncDepth_ = 1;
  if (!proxySameOffset(getModulationOffset(), target_->getModulationOffset()))
    setModulationOffset(target_->getModulationOffset());
  setValue(target_->getNormalized(), kHostMode);
  syncDepth_ = 0;
}

void KnotletParameterProxy::gestureToTarget(bool begin) {
  if (begin == gestureActive_) return;
  // Set before firing: a begin on the proxy raises the target's begin event, which calls
  // gestureToProxy(true), and that returns because the flag already matches.
  gestureActive_ = begin;
  // A target already in the wanted state gets no second event.
  if (target_->editing == begin) return;
  target_->editing = begin;
  (begin ? target_->editBeginEvent : target_->editEndEvent).fire(*target_);
}

void KnotletParameterProxy::gestureToProxy(bool begin) {
  if (begin == gestureActive_) return;
  gestureActive_ = begin;
  (begin ? editBeginEvent : editEndEvent).fire(*this);
}

}  // namespace corvessa::knotletwrapperdetail
