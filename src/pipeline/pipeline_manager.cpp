// The batch job's names for starting and ending a hold on the manager's slot.
#include "pipeline/pipeline_manager.hpp"

namespace morvane::pipeline {

std::expected<PipelineBatchGuard, std::string> pipeline_begin_batch(PipelineManager& manager) {
    return manager.begin_batch();
}

void pipeline_end_batch(PipelineBatchGuard& guard) noexcept { guard.drop(); }

}  // namespace morvane::pipeline
