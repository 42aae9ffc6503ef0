// The floor the program is measured against: the requests it made (the fake market's record, one JSON
// object a line), sent again in order by one libcurl handle with nothing else to do.
//   replay REQUESTS.jsonl ORIGIN CAFILE one|fresh
// "one" reuses one connection throughout; "fresh" opens a new connection for every PUT and POST, as
// the program does so that libcurl never re-sends a batch on its own.
#include <curl/curl.h>
#include <yaml-cpp/yaml.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: replay REQUESTS.jsonl ORIGIN CAFILE one|fresh\n";
    return 2;
  }
  const std::string origin = argv[2];
  const bool fresh = std::string(argv[4]) == "fresh";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_CAINFO, argv[3]);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  std::ifstream in(argv[1]);
  std::string line;
  int sent = 0, failed = 0;
  while (std::getline(in, line)) {
    YAML::Node n = YAML::Load(line);
    const std::string method = n["method"].as<std::string>();
    const std::string url = origin + n["target"].as<std::string>();
    const std::string body = n["body"].as<std::string>();
    curl_slist* headers = nullptr;
    for (const auto& hd : n["headers"]) {
      std::string name = hd[0].as<std::string>();
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == "host" || lower == "content-length" || lower == "accept-encoding") continue;
      headers = curl_slist_append(headers, (name + ": " + hd[1].as<std::string>()).c_str());
    }
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    const bool write = method != "GET";
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, fresh && write ? 1L : 0L);
    if (write) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    }
    if (curl_easy_perform(h) != CURLE_OK) ++failed;
    ++sent;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
  }
  curl_easy_cleanup(h);
  std::fprintf(stderr, "replayed %d requests, %d failed\n", sent, failed);
  return failed == 0 ? 0 : 1;
}
