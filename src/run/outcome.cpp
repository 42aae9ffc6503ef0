#include "run/outcome.h"

int exitCodeOf(Outcome o) {
  switch (o) {
    case Outcome::Done: return 0;
    case Outcome::Problems:
    case Outcome::ListReadInPart:
    case Outcome::Unrecorded:
    case Outcome::DelistTrouble:
    case Outcome::BatchRefused: return 3;
    case Outcome::BadConfig: return 4;
    case Outcome::NeedLoginBuff:
    case Outcome::NeedLoginYoupin: return 5;
    case Outcome::BuffSetting:
    case Outcome::YoupinSetting:
    case Outcome::SteamIdMismatch: return 6;
    case Outcome::BuffUnreachable:
    case Outcome::YoupinUnreachable: return 7;
    case Outcome::FolderBusy: return 8;
  }
  return 2;
}

std::string_view outcomeWords(Outcome o) {
  switch (o) {
    case Outcome::Done: return "同步完成";
    case Outcome::Problems: return "已完成，但有批次只部分成功或被数量上限挡下";
    case Outcome::ListReadInPart: return "列表过长，只读取了一部分";
    case Outcome::Unrecorded: return "已完成，但价格记录或运行报告无法写入";
    case Outcome::DelistTrouble: return "已完成，但有Buff上已不在售的饰品没能从悠悠有品下架";
    case Outcome::BatchRefused: return "悠悠有品拒绝了一批改价或上架";
    case Outcome::BadConfig: return "配置文件缺失或有误";
    case Outcome::NeedLoginBuff: return "需要重新登录Buff";
    case Outcome::NeedLoginYoupin: return "需要重新登录悠悠有品";
    case Outcome::BuffSetting: return "Buff账号设置不对";
    case Outcome::YoupinSetting: return "悠悠有品账号设置不对";
    case Outcome::SteamIdMismatch: return "两边绑定的SteamID不一致";
    case Outcome::BuffUnreachable: return "Buff无法访问或回复无法读取";
    case Outcome::YoupinUnreachable: return "悠悠有品无法访问或回复无法读取";
    case Outcome::FolderBusy: return "另一个程序正在这个文件夹里运行";
  }
  return "";
}

Outcome worseOf(Outcome a, Outcome b) { return exitCodeOf(b) > exitCodeOf(a) ? b : a; }

void Tally::note(Outcome o) { outcome = worseOf(outcome, o); }
