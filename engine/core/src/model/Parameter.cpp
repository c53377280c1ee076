/*
 * Keeps a parameter's value, its normalized form and its cached texts in step and announces
 * changes through events. In ParameterImpl, setNormalized, setFromText and a successful readState
 * end in setValue, which lets handlers rewrite the proposal, clamps it, stores it and only then
 * fires changedEvent. Texts are marked stale on a change and rebuilt at the next request, each
 * under its own lock.
 */
#include <corvessa/model/Parameter.h>
#include <corvessa/runtime/Text.h>

namespace corvessa {

const VersionRanges ParameterBase::kNoRanges{};

std::wstring ParameterBase::getDisplayText() const {
  std::lock_guard lock(displayTextLock_);
  if (displayTextStale_) {
    cachedDisplayText_ = formatValueForDisplay();
    displayTextStale_ = false;
  }
  return cachedDisplayText_;
}

std::wstring ParameterBase::getText() const {
  std::lock_guard lock(textLock_);
  if (textStale_) {
    cachedText_ = formatValue();
    textStale_ = false;
  }
  return cachedText_;
}

void ParameterBase::writeState(StateReadContext& context) const {
  if (context.out != nullptr) writeUInt32(*context.out, getRawData().bits);
}

void ParameterBase::setDescription(const std::wstring& description) {
  if (description == description_) return;
  description_ = description;
  descriptionChangedEvent.fire(*this);
}

void ParameterBase::setName(const std::wstring& name) {
  if (name == name_) return;
  name_ = name;
  nameChangedEvent.fire(*this);
}

void ParameterBase::setNamePrefix(const std::wstring& prefix) {
  if (prefix == namePrefix_) return;
  namePrefix_ = prefix;
  nameChangedEvent.fire(*this);
}

// The flag is set before the event, so a handler that calls beginEdit again returns at once. Calls
// do not nest: after two begins, one endEdit closes the edit.
void ParameterBase::beginEdit() {
  if (editing) return;
  editing = true;
  editBeginEvent.fire(*this);
}

void ParameterBase::endEdit() {
  if (!editing) return;
  editing = false;
  editEndEvent.fire(*this);
}

void ParameterBase::setModulationOffset(float offset) {
  if (offset == modulationOffset_) return;
  modulationOffset_ = offset;
  // The stored value does not move, so old and new raw are the same and only the flags tell
  // listeners what happened.
  const ParameterRawData raw = getRawData();
  changedEvent.fire(*this, raw, raw, 0x10);
}

namespace detail {

namespace {

template <typename T>
bool sameValue(T a, T b) {
  if constexpr (std::is_floating_point_v<T>)
    return a == b || std::isnan(a) || std::isnan(b);  // a NaN on either side is no change
  else
    return a == b;
}

}  // namespace

template <typename T>
void ParameterImpl<T>::initImpl(const std::wstring& name, T defaultValue, boost::shared_ptr<const Mapper> mapper,
                                boost::shared_ptr<const Formatter> formatter, bool isModulatable,
                                const std::wstring& description, bool isHidden, std::int32_t direction,
                                PersistenceLevel persistence, bool inEditor, bool inMenus) {
  // Fields are written directly, so no event fires and the default is not clamped; the caller has
  // to pass one that lies inside the mapper's range.
  name_ = name;
  value_ = defaultValue_ = defaultValue;
  mapper_ = std::move(mapper);
  formatter_ = std::move(formatter);
  modulatable = isModulatable;
  description_ = description;
  hidden = isHidden;
  syncDirection = direction;
  level = persistence;
  showInEditor = inEditor;
  showInMenus = inMenus;
  if constexpr (std::is_arithmetic_v<T>) {
    if (mapper_) normalizedValue_ = mapper_->toNormalized(value_);
  }
}

template <typename T>
void ParameterImpl<T>::setValue(T v, std::uint32_t flags) {
  ParameterRawData proposed = valueToRaw(v);
  proposedValueEvent.fire(*this, proposed, flags);
  v = valueFromRaw<T>(proposed);
  if constexpr (std::is_arithmetic_v<T>) {
    // Clamping comes after the handlers, so a value they rewrote is bounded too. With a range of 0
    // to 1 and a stored 1, a request for 1.5 becomes 1 and ends at the next test without a
    // changedEvent, unless Force is set.
    if (mapper_) v = mapper_->clamp(v);
  }
  if ((flags & ChangeFlags::Force) == 0 && sameValue(v, value_)) return;
  const ParameterRawData old = getRawData();
  // Value, stale marks and normalized form are all updated before the event, so a listener that
  // reads the parameter back sees one consistent state.
  value_ = v;
  markTextsStale();
  if constexpr (std::is_arithmetic_v<T>) {
    if (mapper_) normalizedValue_ = mapper_->toNormalized(value_);
  }
  changedEvent.fire(*this, old, getRawData(), flags);
}

template <typename T>
void ParameterImpl<T>::setFromText(const std::wstring& text) {
  if constexpr (std::is_arithmetic_v<T>) {
    if (!mapper_ || !formatter_) return;
    setNormalized(mapper_->toNormalized(formatter_->parse(text)), ChangeFlags::Interactive);
  }
}

template <typename T>
void ParameterImpl<T>::setNormalized(float n, std::uint32_t flags) {
  if constexpr (std::is_arithmetic_v<T>) {
    if (mapper_) setValue(mapper_->fromNormalized(n), flags);
  }
}

template <typename T>
float ParameterImpl<T>::getDefaultNormalized() const {
  if constexpr (std::is_arithmetic_v<T>) {
    if (mapper_) return mapper_->toNormalized(defaultValue_);
  }
  return 0.0f;
}

template <typename T>
void ParameterImpl<T>::readState(StateReadContext& context) {
  // Without a stream, or when the read below fails, the parameter goes through reset instead of
  // keeping its old value.
  if (context.in == nullptr) return reset(ChangeFlags::FromState);
  const std::uint32_t bits = readUInt32(*context.in);
  if (context.in->fail() || context.in->bad()) return reset(ChangeFlags::FromState);
  setValue(valueFromRaw<T>(ParameterRawData{bits}), ChangeFlags::FromState);
}

template <typename T>
void ParameterImpl<T>::setFormatter(boost::shared_ptr<const RawParameterFormatter> formatter) {
  auto typed = boost::dynamic_pointer_cast<const Formatter>(formatter);
  // A null formatter, or one for another value type, fails the cast and leaves the current one in
  // place.
  if (!typed || typed == formatter_) return;
  formatter_ = std::move(typed);
  markTextsStale();
  const ParameterRawData raw = getRawData();
  changedEvent.fire(*this, raw, raw, ChangeFlags::FormatterChanged);
  formatterChangedEvent.fire(*this);
}

// The template bodies are defined here, so a further value type needs its own line to link.
template class ParameterImpl<float>;
template class ParameterImpl<std::int32_t>;
template class ParameterImpl<ModulationSourceId>;
template class ParameterImpl<ModulationTargetId>;

}  // namespace detail

}  // namespace corvessa
