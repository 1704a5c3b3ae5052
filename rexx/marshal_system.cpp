// The system functions.
//
//   function                 reads                          sets (after stat)
//   Init                     mlx_IP.JFTsize (optional, 0)   versionDOS, versionOS, versionMarlix, exitPtr
//   Exit                     -                              mlx_EP.rxAllocsLeft
//   Memory                   -                              mlx_MP.memory
//   BackupFile, Copy*Header  mlx_CP.handle, mlx_CP.filename -
//   StatHandle               mlx_SHP.handle                 mlx_SHP.ID
//   GetErrorClass            mlx_XEP.stat                   errClass, action, location
//   QuerySysVars/Vectors     mlx_QSP.item                   itemValue
//   SetSysVars/Vectors       mlx_QSP.item, itemValue        itemValue (the previous value)
#include "rexx/handlers.h"
#include "rexx/marshal.h"

namespace marlix::rexx {

int32_t HandleInit(uint32_t code) {
  Blocks blocks;
  StemVars ip("mlx_IP.");
  IP pack{};
  (void)ip.OptionalNumber("JFTsize", &pack.JFTsize);
  if (!ip.ok()) return Fail(blocks);
  int32_t rc = CallEngine(ip, pack, code);
  (void)ip.SetNumber("stat", pack.stat);
  (void)ip.SetNumber("versionDOS", pack.versionDOS);
  (void)ip.SetNumber("versionOS", pack.versionOS);
  (void)ip.SetNumber("versionMarlix", pack.versionMarlix);
  // No script can use the address; it is shown negated, as the engine's
  // exit routine has always been reported to scripts.
  (void)ip.SetWideNumber("exitPtr", 0 - reinterpret_cast<uintptr_t>(pack.exitPtr));
  RegisterTerminationExit();
  return rc;
}

int32_t HandleExit(uint32_t) {
  int32_t rc = 0;
  if (!RunExitHandler(&rc)) SetFailed();
  return rc;
}

int32_t HandleMemory(uint32_t code) {
  StemVars mp("mlx_MP.");
  MP pack{};
  int32_t rc = CallEngine(mp, pack, code);
  (void)mp.SetNumber("stat", pack.stat);
  (void)mp.SetNumber("memory", pack.memory);
  return rc;
}

int32_t HandleCopyPack(uint32_t code) {
  Blocks blocks;
  StemVars cp("mlx_CP.");
  CP pack{};
  char filename[kLongNameCapacity + 1] = {};
  (void)cp.Number("handle", &pack.handle);
  (void)cp.Text("filename", filename, kLongNameCapacity);
  if (!cp.ok()) return Fail(blocks);
  pack.filename = filename;
  int32_t rc = CallEngine(cp, pack, code);
  (void)cp.SetNumber("stat", pack.stat);
  return rc;
}

int32_t HandleStatHandle(uint32_t code) {
  Blocks blocks;
  StemVars shp("mlx_SHP.");
  SHP pack{};
  (void)shp.Number("handle", &pack.handle);
  if (!shp.ok()) return Fail(blocks);
  int32_t rc = CallEngine(shp, pack, code);
  (void)shp.SetNumber("stat", pack.stat);
  (void)shp.SetNumber("ID", pack.ID);
  return rc;
}

int32_t HandleGetErrorClass(uint32_t code) {
  Blocks blocks;
  StemVars xep("mlx_XEP.");
  XEP pack{};
  (void)xep.Number("stat", &pack.stat);
  if (!xep.ok()) return Fail(blocks);
  int32_t rc = CallEngine(xep, pack, code);
  (void)xep.SetNumber("stat", pack.stat);
  (void)xep.SetNumber("errClass", pack.errClass);
  (void)xep.SetNumber("action", pack.action);
  (void)xep.SetNumber("location", pack.location);
  return rc;
}

int32_t HandleQuerySet(uint32_t code) {
  Blocks blocks;
  StemVars qsp("mlx_QSP.");
  QSP pack{};
  (void)qsp.Number("item", &pack.item);
  if (code == SET_SYSVARS_XB || code == SET_VECTORS_XB) {
    uint64_t value = 0;
    (void)qsp.WideNumber("itemValue", &value);
    pack.itemValue = static_cast<uintptr_t>(value);
  }
  if (!qsp.ok()) return Fail(blocks);
  int32_t rc = CallEngine(qsp, pack, code);
  (void)qsp.SetNumber("stat", pack.stat);
  (void)qsp.SetWideNumber("itemValue", pack.itemValue);
  return rc;
}

}  // namespace marlix::rexx
