#pragma once

#include <corvessa/model/Formatters.h>
#include <corvessa/model/Mappers.h>
#include <corvessa/model/ParameterTypes.h>
#include <corvessa/model/StateContext.h>
#include <corvessa/runtime/Events.h>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <typeinfo>

// Parameters of the editor-side model. A parameter holds one value of four bytes, its default,
// a shared mapper (normalised scale and range) and a shared formatter (texts). Every change
// goes through setValue: proposed-value listeners may adjust it, it is clamped to the mapper's
// range, and only a real change (or one forced with flag 0x100) is announced to the listeners
// whose mask shares a bit with the change flags. Parameters belong to the model's thread; only
// the two cached texts are locked.
namespace corvessa {

class EditorModelComponent;

class ParameterBase {
 public:
  ParameterBase() = default;
  ParameterBase(const ParameterBase&) = delete;
  ParameterBase& operator=(const ParameterBase&) = delete;
  virtual ~ParameterBase() = default;

  MaskedEventSlot<const ParameterBase&, ParameterRawData&> proposedValueEvent;
  MaskedEventSlot<const ParameterBase&, ParameterRawData, ParameterRawData> changedEvent;
  EventSlot<const ParameterBase&> externalChangeEvent;
  EventSlot<const ParameterBase&> nameChangedEvent;
  EventSlot<const ParameterBase&> descriptionChangedEvent;
  EventSlot<const ParameterBase&> formatterChangedEvent;
  EventSlot<const ParameterBase&> editBeginEvent;
  EventSlot<const ParameterBase&> editEndEvent;

  virtual ParameterRawData getRawData() const = 0;
  int getRawDataSize() const { return 4; }
  virtual void setRawData(ParameterRawData raw, std::uint32_t flags) = 0;
  virtual const RawParameterMapper* getRawMapper() const = 0;
  bool hasMapper() const { return getRawMapper() != nullptr; }
  virtual const std::type_info& getValueType() const = 0;
  virtual boost::shared_ptr<const RawParameterFormatter> getRawFormatter() const = 0;
  // Parse with the formatter, normalise with the mapper, then setNormalized with flags 0x2.
  virtual void setFromText(const std::wstring& text) = 0;
  virtual void reset(std::uint32_t flags) = 0;
  // Maps with the mapper's fromNormalized (n unclamped; setValue clamps); nothing without one.
  virtual void setNormalized(float n, std::uint32_t flags) = 0;
  float getNormalized() const { return normalizedValue_; }
  float getModulatedNormalized() const {
    float v = normalizedValue_ + modulationOffset_;
    v = v < 0.0f ? 0.0f : v;
    return v > 1.0f ? 1.0f : v;
  }
  virtual float getDefaultNormalized() const = 0;
  std::wstring getDisplayText() const;
  std::wstring getText() const;
  virtual bool isValueType(const std::type_info& type) const { return type == getValueType(); }
  // Reads four bytes; a failed stream resets to the default (flags 0x4).
  virtual void readState(StateReadContext& context) = 0;
  virtual void writeState(StateReadContext& context) const;
  virtual std::wstring formatValue() const = 0;
  virtual std::wstring formatValueForDisplay() const = 0;
  // Replaces the formatter (it must format this parameter's type): fires changedEvent with
  // old = new and flags 0x8, then formatterChangedEvent.
  virtual void setFormatter(boost::shared_ptr<const RawParameterFormatter> formatter) = 0;

  void setDescription(const std::wstring& description);
  void setName(const std::wstring& name);
  // Text shown before the name (a modulator's type, "LFO > "); a change fires nameChangedEvent.
  void setNamePrefix(const std::wstring& prefix);
  const std::wstring& getNamePrefix() const { return namePrefix_; }
  void beginEdit();
  void endEdit();

  // Writes of the modulation offset that change it are announced with flags 0x10.
  void setModulationOffset(float offset);
  float getModulationOffset() const { return modulationOffset_; }

  const std::wstring& getName() const { return name_; }
  const std::wstring& getDescription() const { return description_; }
  boost::shared_ptr<EditorModelComponent> getOwner() const { return owner_.lock(); }
  void setOwner(boost::weak_ptr<EditorModelComponent> owner) { owner_ = std::move(owner); }

  std::int32_t index = -1;
  std::int32_t automationIndex = -1;
  std::int32_t modulationConfigIndex = -1;
  ModulationTargetId targetId;
  bool modulatable = false;
  bool hidden = false;
  PersistenceLevel level = 0;
  const VersionRanges* versionRanges = &kNoRanges;
  bool editing = false;
  std::int32_t syncDirection = 0;
  bool showInEditor = true;
  bool showInMenus = true;
  bool ownUnitsModulation = false;

  static const VersionRanges kNoRanges;

 protected:
  void markTextsStale() {
    {
      std::lock_guard lock(textLock_);
      textStale_ = true;
    }
    std::lock_guard lock(displayTextLock_);
    displayTextStale_ = true;
  }

  float normalizedValue_ = 0.0f;
  std::wstring name_;
  std::wstring description_;
  std::wstring namePrefix_;

 private:
  boost::weak_ptr<EditorModelComponent> owner_;
  mutable bool textStale_ = true, displayTextStale_ = true;
  mutable std::wstring cachedText_, cachedDisplayText_;
  // Each cached text has its own lock, so formatting one never waits on the other.
  mutable std::mutex textLock_;
  mutable std::mutex displayTextLock_;
  float modulationOffset_ = 0.0f;
};

namespace detail {

template <typename T>
using MapperFor = std::conditional_t<std::is_arithmetic_v<T>, ParameterMapper<T>, RawParameterMapper>;

template <typename T>
class ParameterImpl : public ParameterBase {
 public:
  using ValueType = T;
  using Mapper = MapperFor<T>;
  using Formatter = ParameterFormatter<T>;

  T getValue() const { return value_; }
  T getDefaultValue() const { return defaultValue_; }
  const boost::shared_ptr<const Mapper>& getMapper() const { return mapper_; }
  const boost::shared_ptr<const Formatter>& getFormatter() const { return formatter_; }

  // The one place where a value changes.
  void setValue(T v, std::uint32_t flags);

  ParameterRawData getRawData() const override { return valueToRaw(value_); }
  void setRawData(ParameterRawData raw, std::uint32_t flags) override { setValue(valueFromRaw<T>(raw), flags); }
  const RawParameterMapper* getRawMapper() const override { return mapper_.get(); }
  const std::type_info& getValueType() const override { return typeid(T); }
  boost::shared_ptr<const RawParameterFormatter> getRawFormatter() const override { return formatter_; }
  void setFromText(const std::wstring& text) override;
  void reset(std::uint32_t flags) override { setValue(defaultValue_, flags); }
  void setNormalized(float n, std::uint32_t flags) override;
  float getDefaultNormalized() const override;
  void readState(StateReadContext& context) override;
  std::wstring formatValue() const override { return formatter_ ? formatter_->format(value_) : std::wstring(); }
  std::wstring formatValueForDisplay() const override {
    return formatter_ ? formatter_->formatForDisplay(value_) : std::wstring();
  }
  void setFormatter(boost::shared_ptr<const RawParameterFormatter> formatter) override;

 protected:
  void initImpl(const std::wstring& name, T defaultValue, boost::shared_ptr<const Mapper> mapper,
                boost::shared_ptr<const Formatter> formatter, bool isModulatable, const std::wstring& description,
                bool isHidden, std::int32_t direction, PersistenceLevel persistence, bool inEditor, bool inMenus);

  T value_{};
  T defaultValue_{};
  boost::shared_ptr<const Mapper> mapper_;
  boost::shared_ptr<const Formatter> formatter_;
};

}  // namespace detail

template <typename T, bool IsEnum = std::is_enum_v<T>>
class Parameter;

template <>
class Parameter<float, false> : public detail::ParameterImpl<float> {
 public:
  void init(const std::wstring& name, float defaultValue, boost::shared_ptr<const Mapper> mapper,
            boost::shared_ptr<const Formatter> formatter, bool modulatable, const std::wstring& description = L"",
            bool hidden = false, std::int32_t syncDirection = 1, PersistenceLevel level = 2, bool showInEditor = true,
            bool showInMenus = true) {
    initImpl(name, defaultValue, std::move(mapper), std::move(formatter), modulatable, description, hidden,
             syncDirection, level, showInEditor, showInMenus);
  }
};

template <>
class Parameter<std::int32_t, false> : public detail::ParameterImpl<std::int32_t> {
 public:
  void init(const std::wstring& name, std::int32_t defaultValue, boost::shared_ptr<const Mapper> mapper,
            boost::shared_ptr<const Formatter> formatter, bool modulatable, const std::wstring& description = L"",
            bool hidden = false, std::int32_t syncDirection = 1, PersistenceLevel level = 2, bool showInEditor = true,
            bool showInMenus = true) {
    initImpl(name, defaultValue, std::move(mapper), std::move(formatter), modulatable, description, hidden,
             syncDirection, level, showInEditor, showInMenus);
  }
};

// A boolean stored as int 0/1.
template <>
class Parameter<bool, false> : public Parameter<std::int32_t, false> {
 public:
  bool isValueType(const std::type_info& type) const override { return type == typeid(std::int32_t) || type == typeid(bool); }
  bool get() const { return getValue() != 0; }
};

// An enumeration stored as int.
template <typename E>
class Parameter<E, true> : public Parameter<std::int32_t, false> {
 public:
  bool isValueType(const std::type_info& type) const override { return type == typeid(std::int32_t) || type == typeid(E); }
  E get() const { return static_cast<E>(getValue()); }
};

template <>
class Parameter<ModulationSourceId, false> : public detail::ParameterImpl<ModulationSourceId> {
 public:
  void init(const std::wstring& name, ModulationSourceId defaultValue, boost::shared_ptr<const Formatter> formatter,
            bool modulatable, const std::wstring& description = L"", bool hidden = false, std::int32_t syncDirection = 1,
            PersistenceLevel level = 2, bool showInEditor = true, bool showInMenus = true) {
    initImpl(name, defaultValue, nullptr, std::move(formatter), modulatable, description, hidden, syncDirection, level,
             showInEditor, showInMenus);
  }
};

template <>
class Parameter<ModulationTargetId, false> : public detail::ParameterImpl<ModulationTargetId> {
 public:
  void init(const std::wstring& name, ModulationTargetId defaultValue, boost::shared_ptr<const Formatter> formatter,
            bool modulatable, const std::wstring& description = L"", bool hidden = false, std::int32_t syncDirection = 1,
            PersistenceLevel level = 2, bool showInEditor = true, bool showInMenus = true) {
    initImpl(name, defaultValue, nullptr, std::move(formatter), modulatable, description, hidden, syncDirection, level,
             showInEditor, showInMenus);
  }
};

using FloatParameter = Parameter<float, false>;
using IntParameter = Parameter<std::int32_t, false>;
using BoolParameter = Parameter<bool, false>;

}  // namespace corvessa
