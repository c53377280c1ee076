#pragma once

#include <corvessa/model/Parameter.h>
#include <corvessa/runtime/Events.h>

#include <boost/shared_ptr.hpp>

// A host-side stand-in for one parameter of a knotlet: a 0..1 float parameter that shows the
// knotlet parameter's own texts and keeps value, modulation offset, edit gestures and name in
// step in both directions. Host automation of knotlet parameters goes through these.
namespace corvessa::knotletwrapperdetail {

// Formats a normalised value as the target would format the plain value it stands for.
class KnotletParameterFormatter : public RawFormatter<float> {
 public:
  explicit KnotletParameterFormatter(boost::shared_ptr<ParameterBase> target);
  std::wstring format(float normalized) const override;
  std::wstring formatOffset(float normalized) const override;
  float parse(const std::wstring& text) const override;

 private:
  boost::shared_ptr<ParameterBase> target_;
};

class KnotletParameterProxy : public Parameter<float, false>, public EventTokenProvider {
 public:
  KnotletParameterProxy() = default;
  ~KnotletParameterProxy() override;

  // Binds the proxy to a knotlet parameter (or unbinds it, for an empty pointer).
  void setTarget(boost::shared_ptr<ParameterBase> target);
  const boost::shared_ptr<ParameterBase>& getTarget() const { return target_; }

 private:
  void disconnectAll();
  void mirrorToTarget();
  void mirrorToProxy();
  void gestureToTarget(bool begin);
  void gestureToProxy(bool begin);

  boost::shared_ptr<ParameterBase> target_;
  bool gestureActive_ = false;
  std::int32_t syncDepth_ = 0;  // breaks the loop proxy -> target -> proxy
};

}  // namespace corvessa::knotletwrapperdetail
