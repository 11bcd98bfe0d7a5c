#pragma once
// The operation records as the lock and its users name them.

#include "records/operation_records.h"
#include "records/outcome_records.h"

namespace tvq::app {

using records::CompletionState;
using records::completion_state_text;
using records::DownloadProgress;
using records::HistoricalExpectation;
using records::HistoricalMacExpectation;
using records::HistoricalOperation;
using records::HistoricalSelection;
using records::HistoricalWinExpectation;
using records::MacResumeExpectation;
using records::OperationCompletion;
using records::OperationKind;
using records::operation_kind_text;
using records::OperationPhase;
using records::operation_phase_text;
using records::OperationProgress;
using records::OperationResume;
using records::OperationResumeKind;
using records::OperationSnapshot;
using records::phase_interruptible;
using records::ReleaseArch;
using records::ReleaseFormat;
using records::ResumeExpectation;
using records::WinResumeExpectation;

}  // namespace tvq::app
