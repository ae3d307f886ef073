/*
 * Names the ATA class behind a pointer by trying casts in a fixed order, and the first that
 * succeeds wins; null gives "none", and a class that none of the casts accept gives "other".
 */
#pragma once
// The ATA class a factory chose, by name, for tables of expected classes.

#include "lib/devices/ntata.h"
#include "lib/storage/ata.h"
#include "lib/storage/bridgeata.h"
#include "lib/storage/satata.h"

inline const char* AtaClassName(const clAta* ata)
{
  if (!ata) return "none";
  if (dynamic_cast<const clNtIdeAta*>(ata)) return "NtIde";
  if (dynamic_cast<const clNtScsiAta*>(ata)) return "NtScsi";
  if (dynamic_cast<const clJmAta*>(ata)) return "JMicron";
  if (dynamic_cast<const clAsmAta*>(ata)) return "ASMedia";
  if (dynamic_cast<const clSunplusAta*>(ata)) return "Sunplus";
  if (dynamic_cast<const clPlx507Ata*>(ata)) return "PLX";
  if (dynamic_cast<const clPl2571Ata*>(ata)) return "Prolific";
  if (dynamic_cast<const clSatAta*>(ata)) return "SAT";
  return "other";
}
