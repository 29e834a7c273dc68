#pragma once
// What the engine asks of the drive that owns it. The scan needs none of it; the writers
// check the stop event between long steps and report the end of a physical format.
class IEngineDrive {
 public:
  virtual ~IEngineDrive() = default;
  // The drive's stop event is set: long work ends at its next check.
  virtual bool IsStopRequested() = 0;
  // The physical format of a reflect is over: the drive turns to formatting and the view is
  // told (the drive's notification 1224 with 128, sent, never waited for without end).
  virtual void PhysicalFormatEnded() = 0;
  // Random 0..32767 drawn when the reflect started: the upper half of new serial numbers
  // and disk signatures.
  virtual int SerialSeed() = 0;
  // The format utility's last "NN percent completed." line; -1 when a new run starts.
  virtual void FormatProgress(int percent) { (void)percent; }
};
