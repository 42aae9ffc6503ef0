// Reading one inventory page with the dotted-path reader, against a full parse of the same text by a
// validating library (nlohmann/json). The page has 100 items of 8 fields each, and the reader takes
// every field of every item, as the inventory stage does. Figures: time per page, time per byte, and
// the ratio of the reader to the full parse (the goal is at most 2).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "text/json_read.h"

namespace {

std::string inventoryPage(int items) {
  std::string page =
      R"({"Code":0,"Msg":"成功","TipType":0,"Data":{"TotalCount":)" + std::to_string(items) + R"(,"ItemsInfos":[)";
  for (int i = 0; i < items; ++i) {
    if (i > 0) page += ',';
    page += fmt::format(
        R"J({{"SteamAssetID":{},"ClassId":{},"InstanceId":{},"Status":{},"StatusInfo":"{}",)J"
        R"J("CommodityId":{},"CommodityName":"AK-47 | 红线 (久经沙场) \u2605 #{}",)J"
        R"J("TemplateInfo":{{"Id":{},"CommodityHashName":"AK-47 | Redline (Field-Tested)","MarkPrice":"{}.50"}}}})J",
        38012345678LL + i * 7919, 310776000 + i, i % 3 == 0 ? 0 : 188530139, i % 2 == 0 ? 0 : 10,
        i % 2 == 0 ? "未出售" : "出售中", 100000000 + i, i, 44000 + i, 10 + i);
  }
  page += "]}}";
  return page;
}

const std::string& page() {
  static const std::string p = inventoryPage(100);
  return p;
}

void setPageCounters(benchmark::State& state) {
  const double bytes = static_cast<double>(page().size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page().size()));
  state.counters["bytes"] = bytes;
}

// Every field of every item, as the inventory stage reads them.
void BM_Reader(benchmark::State& state) {
  for (auto _ : state) {
    const JsonValue root = jsonRoot(page());
    std::int64_t sum = readInt(root.get("Data.TotalCount"));
    std::size_t textBytes = 0;
    for (const JsonValue& item : readList(root.get("Data.ItemsInfos"))) {
      sum += readInt(item.get("SteamAssetID"));
      sum += readInt(item.get("ClassId"));
      sum += readInt(item.get("InstanceId"));
      sum += readInt(item.get("Status"));
      sum += readInt(item.get("CommodityId"));
      sum += readInt(item.get("TemplateInfo.Id"));
      textBytes += readString(item.get("StatusInfo")).size();
      textBytes += readText(item.get("CommodityName")).size();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(textBytes);
  }
  setPageCounters(state);
}

// A validating parse of the whole text into a document, nothing read.
void BM_FullParse(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json doc = nlohmann::json::parse(page());
    benchmark::DoNotOptimize(doc);
  }
  setPageCounters(state);
}

// The same parse, then the same fields read from the document (for reference).
void BM_FullParseAndRead(benchmark::State& state) {
  for (auto _ : state) {
    const nlohmann::json doc = nlohmann::json::parse(page());
    std::int64_t sum = doc["Data"]["TotalCount"].get<std::int64_t>();
    std::size_t textBytes = 0;
    for (const auto& item : doc["Data"]["ItemsInfos"]) {
      sum += item["SteamAssetID"].get<std::int64_t>() + item["ClassId"].get<std::int64_t>() +
             item["InstanceId"].get<std::int64_t>() + item["Status"].get<std::int64_t>() +
             item["CommodityId"].get<std::int64_t>() + item["TemplateInfo"]["Id"].get<std::int64_t>();
      textBytes += item["StatusInfo"].get_ref<const std::string&>().size();
      textBytes += item["CommodityName"].get_ref<const std::string&>().size();
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(textBytes);
  }
  setPageCounters(state);
}

BENCHMARK(BM_Reader);
BENCHMARK(BM_FullParse);
BENCHMARK(BM_FullParseAndRead);

// The console report, plus the CPU time of each benchmark for the summary (CPU time, because the
// machines this runs on are shared and wall time swings with their load).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes in saved output
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        nsPerPage[r.benchmark_name()] = r.GetAdjustedCPUTime() * (r.time_unit == benchmark::kNanosecond    ? 1
                                                                  : r.time_unit == benchmark::kMicrosecond ? 1e3
                                                                  : r.time_unit == benchmark::kMillisecond ? 1e6
                                                                                                           : 1e9);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> nsPerPage;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double bytes = static_cast<double>(page().size());
  fmt::print("\npage: 100 items, 8 fields each, {} bytes (CPU time)\n", page().size());
  for (const auto& [name, ns] : reporter.nsPerPage)
    fmt::print("{:<22} {:>10.0f} ns/page {:>7.2f} ns/byte\n", name, ns, ns / bytes);
  const auto reader = reporter.nsPerPage.find("BM_Reader");
  const auto full = reporter.nsPerPage.find("BM_FullParse");
  if (reader != reporter.nsPerPage.end() && full != reporter.nsPerPage.end()) {
    const double ratio = reader->second / full->second;
    fmt::print("reader / full parse: {:.2f} (goal: at most 2.00) {}\n", ratio, ratio <= 2 ? "ok" : "MISSED");
  }
  return 0;
}
