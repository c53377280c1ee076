/*
 * Puts a VLFileEnhancer behind the FileEnhancing interface: options are applied once, at
 * construction, and later calls go straight to the enhancer that the adapter owns.
 */
#include <vlpipeline/FileEnhancer.h>
#include <vlpipeline/ProcessorTask.h>

namespace vl::pipeline {
namespace {

// The application's file enhancer behind the task's seam.
class FileEnhancerAdapter final : public FileEnhancing {
 public:
  explicit FileEnhancerAdapter(const EnhancerOptions& options) {
    enhancer_.setVlTemplate(options.vlTemplate);
    enhancer_.replaceOriginal = options.replaceOriginal;
    enhancer_.outputNames = options.outputNames;
  }
  bool enhanceFile(const std::shared_ptr<VLFile>& file) override { return enhancer_.enhanceFile(file); }
  // Only true is ever passed, so a caller cannot withdraw a cancel through this interface.
  void setCancelled() override { enhancer_.setCancelled(true); }
  bool isCancelled() const override { return enhancer_.isCancelled(); }

 private:
  VLFileEnhancer enhancer_;
};

}  // namespace

EnhancerFactory fileEnhancerFactory() {
  // Captures nothing, so the factory can be kept and called repeatedly, with a new adapter each
  // time.
  return [](const EnhancerOptions& options) { return std::make_unique<FileEnhancerAdapter>(options); };
}

}  // namespace vl::pipeline
