/*
 * Holds a text item and an input source choice that report changes through events and save to
 * state streams. The slot merges fixed and host sources into one list, and select forwards the
 * chosen source to the DSP side through an atomic.
 */
#include <corvessa/model/ModelItems.h>
#include <corvessa/runtime/Text.h>

namespace corvessa {

void ModelString::setValue(const std::wstring& text, std::uint32_t flags) {
  // Setting an equal text fires no event.
  if (text == value_) return;
  const std::wstring old = std::move(value_);
  value_ = text;
  changedEvent.fire(*this, old, value_, flags);
}

void ModelString::readState(StateReadContext& context) {
  if (context.in == nullptr) return;
  setValue(readStringFromStream(*context.in), ChangeFlags::FromState);
}

void ModelString::writeState(StateReadContext& context) const {
  if (context.out != nullptr) writeStringToStream(value_, *context.out);
}

void MasterInputSlot::setup(const std::wstring& name, const InputSourceOptions& fixedOptions, PersistenceLevel level) {
  name_ = name;
  fixedOptions_.reset(new InputSourceOptions(fixedOptions));
  if (!fixedOptions.empty()) selected_ = fixedOptions.front();
  options_ = fixedOptions_;
  level_ = level;
}

// Builds a new list each time, so holders of the earlier pointer keep theirs unchanged. Selecting
// the same id again picks up changed details of that source.
void MasterInputSlot::setAvailableSources(const boost::shared_ptr<const InputSourceOptions>& hostSources) {
  auto list = boost::shared_ptr<InputSourceOptions>(new InputSourceOptions());
  if (fixedOptions_) *list = *fixedOptions_;
  if (hostSources) list->insert(list->end(), hostSources->begin(), hostSources->end());
  options_ = list;
  select(selected_.sourceId);
  optionsChangedEvent.fire(*this);
}

void MasterInputSlot::select(std::int32_t id) {
  // An id that is not in the list stays selected under its current name, with -1 and false in the
  // other fields, so a later list can bring it back.
  InputSourceOption candidate{selected_.name, id, -1, false};
  if (options_)
    for (const auto& o : *options_)
      if (o.sourceId == id) candidate = o;  // the last of equal ids counts
  if (candidate == selected_) return;
  selected_ = candidate;
  if (dspPeer_) dspPeer_->requested.store(selected_.dspSource, std::memory_order_relaxed);
  selectionChangedEvent.fire(*this);
}

void MasterInputSlot::setDspPeer(boost::shared_ptr<InputSourceDsp> peer) {
  dspPeer_ = std::move(peer);
  // select stores only on a change, so a new peer needs the current choice here.
  if (dspPeer_) dspPeer_->requested.store(selected_.dspSource, std::memory_order_relaxed);
}

void MasterInputSlot::writeState(StateReadContext& context) const {
  if (context.out == nullptr) return;
  writeInt32(*context.out, selected_.sourceId);
  writeStringToStream(selected_.name, *context.out);
}

void MasterInputSlot::readState(StateReadContext& context) {
  if (context.in == nullptr) return;
  const std::int32_t id = readInt32(*context.in);
  // Must precede select, which uses this name if the id is not listed.
  selected_.name = readStringFromStream(*context.in);
  select(id);
}

}  // namespace corvessa
