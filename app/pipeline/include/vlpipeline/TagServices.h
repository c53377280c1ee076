#pragma once

#include <vlpipeline/FileItem.h>

#include <memory>

namespace vl::pipeline {

// The file item's services on the tag library: own tag, tag copies, saving, and the file
// system's immutable flag. The application installs it with setFileItemServices at start.
std::shared_ptr<FileItemServices> makeTagFileItemServices();

}  // namespace vl::pipeline
