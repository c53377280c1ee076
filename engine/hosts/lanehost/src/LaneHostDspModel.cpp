#include <corvessa/lanehost/LaneHostDspModel.h>

namespace corvessa::lanehost {

namespace {

constexpr auto Lin = TwinMapper::Lin;
constexpr auto Int = TwinMapper::Int;
constexpr auto Exp = TwinMapper::Exp;
constexpr auto None = TwinMapper::None;

constexpr float kGainMaximum = kBraidlineGainMaximum;
constexpr float kGainOffset = 0.05f;

}  // namespace

TwinRow gainRow(const wchar_t* name, float maximum) { return {name, Exp, 0, maximum, kGainOffset, 1, true, true}; }

void LaneDspModel::setGainMaximum(float maximum) { initRecord(getParameter(Gain), gainRow(L"Gain", maximum)); }

void resetTimedValueRing(ModulatorOutputRing& ring) {
  ring.head = 1;
  ring.now = 0;
  // Every entry, not only the newest two: a read before the earliest time falls back to the
  // oldest entry, which must not be a value of the slot's previous voice.
  ring.entries.fill({0.0f, ModulatorOutputRing::kUnwritten});
}

void initRecord(DspParameter& p, const TwinRow& row) {
  p.mapper = twinMapper(row);
  p.value = row.mapper == Int || row.mapper == None ? ParameterRawData::fromInt(static_cast<std::int32_t>(row.initial))
                                                    : ParameterRawData::fromFloat(row.initial);
  p.baseValue = p.value;
  p.smoothed = row.ramped;
  p.modulatable = row.modulatable;
  if (p.mapper != nullptr) p.normalized = p.normalizedBase = p.mapper->rawToNormalized(p.value);
}

void initSharedOwnRecords(std::span<DspParameter> own, int dspLatency) {
  initRecord(own.front(), {L"Focused Voice", Int, 0, 100, 0, 0});
  initRecord(own[static_cast<std::size_t>(dspLatency)], {L"DSP Latency", Lin, 0, 100, 0, 0});
  initRecord(own.back(), {L"GTO", Int, 0, 1048576, 0, 0});
}

LaneDspModel::LaneDspModel()
    : TableDspModelOf({{L"Enabled", Int, 0, 1, 0, 1},
                       {L"Gain", Exp, 0, kGainMaximum, kGainOffset, 1, true, true},
                       {L"Pan", Lin, -1, 1, 0, 0, true, true},
                       {L"Mix", Lin, 0, 1, 0, 1, true, true},
                       {L"Post", Lin, 0, 1, 0, 1, true, true},
                       {L"Mute", Int, 0, 1, 0, 0},
                       {L"Solo", Int, 0, 1, 0, 0},
                       {L"VU Level", Lin, 0, 1000, 0, 0},
                       {L"Latency Compensation Delay", None, 0, 0, 0, 0},
                       {L"GTO", Int, 0, 1048576, 0, 0}}) {}

void LaneDspModel::publishVuLevel(float meanSquare) {
  if (DspModel* m = getModel()) m->publishValue(getParameter(VuLevel).index, ParameterRawData::fromFloat(meanSquare));
}

// The master rows; the section with a time offset of its own adds "GTO" after them.
#define CORVESSA_MASTER_ROWS                                          \
  {L"Main Gain", Exp, 0, kGainMaximum, kGainOffset, 1, true, true},   \
      {L"VU Left", Lin, 0, 100, 0, 0}, {L"VU Right", Lin, 0, 100, 0, 0}, \
      {L"Peak Left", Lin, 0, 100, 0, 0}, {L"Peak Right", Lin, 0, 100, 0, 0}, {L"Main Mix", Lin, 0, 1, 0, 1, true, true}

template <>
MasterDspModelBase<false>::MasterDspModelBase() : TableDspModelOf<6>({CORVESSA_MASTER_ROWS}) {}

template <>
MasterDspModelBase<true>::MasterDspModelBase()
    : TableDspModelOf<7>({CORVESSA_MASTER_ROWS, {L"GTO", Int, 0, 1048576.0f, 0, 0}}) {}

#undef CORVESSA_MASTER_ROWS

DspParameter& VoiceInfoDspModel::getParameter(int) {
  throw std::out_of_range("a voice info has no parameters of its own");
}

}  // namespace corvessa::lanehost
