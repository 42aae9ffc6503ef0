#include "json_write.h"

JsonText toJson(const SellItem&) { return {{}, "not written yet"}; }
JsonText toJson(const ItemInfo&) { return {{}, "not written yet"}; }
JsonText toJson(const SellOrders&) { return {{}, "not written yet"}; }
JsonText toJson(const onSellItem&) { return {{}, "not written yet"}; }
void appendJsonString(std::string&, std::string_view) {}
bool appendJsonFloat(std::string&, double) { return false; }
