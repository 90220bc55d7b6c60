#pragma once
// The bandwidth budget is process-wide: tests start each case from a clean
// one (no limit, WWAN throttling off, no history, no wake-up time).
void netResetBandwidthThrottling();
