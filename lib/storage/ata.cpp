/*
 * Builds the task files for IDENTIFY DEVICE and the SMART subcommands and runs them through
 * clAta's virtual Execute methods, which subclasses implement for their transport. The base
 * Execute methods return false, so on a plain clAta every command here fails.
 */
#include "lib/storage/ata.h"

void ReleaseAta(clAta* ata)
{
  delete ata;
}

AtaTaskFile IdentifyTaskFile(uint8_t device)
{
  AtaTaskFile tf;
  tf.Device = device;
  tf.Command = kAtaIdentify;
  return tf;
}

AtaTaskFile SmartTaskFile(uint8_t features, uint8_t device)
{
  AtaTaskFile tf;
  tf.Features = features;
  tf.LbaMid = 0x4F;
  tf.LbaHigh = 0xC2;
  tf.Device = device;
  tf.Command = kAtaSmart;
  return tf;
}

bool clAta::Identify(uint8_t* buffer)
{
  return buffer && ExecuteIn(IdentifyTaskFile(DeviceRegister), buffer, 512);
}

uint16_t clAta::SmartReturnStatus()
{
  AtaTaskFile result;
  if (!ExecuteNoData(SmartTaskFile(kSmartReturnStatus, DeviceRegister), &result))
    return 0;
  // Packs the returned registers as the header describes: LbaMid 0x4F and LbaHigh 0xC2 give
  // kSmartStatusGood, 0x4FC2.
  return static_cast<uint16_t>(result.LbaMid << 8 | result.LbaHigh);
}

bool clAta::SmartReadThresholds(uint8_t* buffer)
{
  return buffer && ExecuteIn(SmartTaskFile(kSmartReadThresholds, DeviceRegister), buffer, 512);
}

bool clAta::SmartReadData(uint8_t* buffer)
{
  return buffer && ExecuteIn(SmartTaskFile(kSmartReadData, DeviceRegister), buffer, 512);
}

bool clAta::SmartExecuteOffline(uint8_t subcommand)
{
  AtaTaskFile tf = SmartTaskFile(kSmartExecuteOffline, DeviceRegister);
  tf.LbaLow = subcommand;
  return ExecuteNoData(tf, nullptr);
}
