#!/usr/bin/env bash
# scripts/check-map.sh on this repository, and on copies of its src/ with one file added that breaks a
# rule of the map: the check must pass on the repository, fail on each breach and name it, and let a
# file that keeps the rules pass.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/check-map.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The file each case adds to a copy of src/ ("-": the repository itself), then its text.
declare -A file text
file[repository]=-
file[stage_fmt_print]=src/stages/added.cpp
text[stage_fmt_print]='#include <fmt/format.h>
void show(int n) { fmt::print("改价 {} 件\n", n); }'
file[stage_putchar]=src/stages/added.cpp
text[stage_putchar]='#include <cstdio>
void show() { putchar(0x41); }'
file[stage_fputc]=src/stages/added.cpp
text[stage_fputc]='#include <cstdio>
void show() { std::fputc(0x41, stdout); }'
file[indented_include]=src/market/added.cpp
text[indented_include]='#ifdef _WIN32
  #include <windows.h>
#endif'
file[spaced_include]=src/core/added.cpp
text[spaced_include]='#if !defined(_WIN32)
# include <unistd.h>
#endif'
file[forward_across_layer]=src/market/added.h
text[forward_across_layer]='#pragma once
class RunReport;
void fill(RunReport& report);'
file[forward_in_namespace]=src/text/added.h
text[forward_in_namespace]='#pragma once
namespace detail {
class MarketSession;
}'
file[forward_within_layers]=src/stages/added.h
text[forward_within_layers]='#pragma once
class MarketSession;
struct LocalTime;
void send(MarketSession& session, const LocalTime& at);'
file[stage_includes_run_obj]=src/stages/added.cpp
text[stage_includes_run_obj]='#include "driver/run.h"'
file[stage_declares_run_ahead]=src/stages/added.h
text[stage_declares_run_ahead]='#pragma once
struct Run;
void fill(Run& run);'
file[run_includes_stage]=src/run/added.cpp
text[run_includes_stage]='#include "stages/config.h"'
file[driver_includes_all]=src/driver/added.cpp
text[driver_includes_all]='#include "driver/run.h"
#include "market/records.h"
#include "run/outcome.h"
#include "stages/config.h"'
file[folder_without_row]=src/extra/added.cpp
text[folder_without_row]='#include "core/console.h"'
file[curl_outside]=src/stages/added.cpp
text[curl_outside]='#include <curl/curl.h>'
file[psl_outside]=src/market/added.cpp
text[psl_outside]='#include <libpsl.h>'
file[openssl_outside]=src/core/added.cpp
text[openssl_outside]='#include <openssl/evp.h>'
file[yaml_outside]=src/market/added.cpp
text[yaml_outside]='#include <yaml.h>'
file[io_h_outside_os]=src/core/added.cpp
text[io_h_outside_os]='#include <io.h>'
file[windows_h_outside_os]=src/stages/added.cpp
text[windows_h_outside_os]='#include <Windows.h>'
file[pwd_h_outside_os]=src/market/added.cpp
text[pwd_h_outside_os]='#include <pwd.h>'

#   case                    exit  text
cases=(
  "repository               0     the code keeps the map's rules"
  "stage_fmt_print          1     src/stages/added.cpp:2 writes to standard output or standard error directly"
  "stage_putchar            1     src/stages/added.cpp:2 writes to standard output or standard error directly"
  "stage_fputc              1     src/stages/added.cpp:2 writes to standard output or standard error directly"
  "indented_include         1     src/market/added.cpp:2 has an include that does not start its line (\"#include <windows.h>\")"
  "spaced_include           1     src/core/added.cpp:2 has an include that does not start its line (\"# include <unistd.h>\")"
  "forward_across_layer     1     src/market/added.h:2 declares RunReport ahead, a type of run/ (market/ may include os, text, core, market)"
  "forward_in_namespace     1     src/text/added.h:3 declares MarketSession ahead, a type of market/ (text/ may include text)"
  "forward_within_layers    0     the code keeps the map's rules"
  "stage_includes_run_obj   1     src/stages/added.cpp:1 includes \"driver/run.h\" (stages/ may include os, text, core, market, run, stages)"
  "stage_declares_run_ahead 1     src/stages/added.h:2 declares Run ahead, a type of driver/ (stages/ may include os, text, core, market, run, stages)"
  "run_includes_stage       1     src/run/added.cpp:1 includes \"stages/config.h\" (run/ may include os, text, core, market, run)"
  "driver_includes_all      0     the code keeps the map's rules"
  "folder_without_row       1     src/extra/ is a folder the map does not name"
  "curl_outside             1     src/stages/added.cpp includes <curl/curl.h>, which only src/market/market_client.cpp may include"
  "psl_outside              1     src/market/added.cpp includes <libpsl.h>, which only src/market/cookie_store.cpp may include"
  "openssl_outside          1     src/core/added.cpp includes <openssl/evp.h>, which only src/market/session_import.cpp src/market/hmac.cpp may include"
  "yaml_outside             1     src/market/added.cpp includes <yaml.h>, which only src/stages/config_file.cpp may include"
  "io_h_outside_os          1     src/core/added.cpp includes <io.h>, which only src/os/platform_posix.cpp src/os/platform_windows.cpp may include"
  "windows_h_outside_os     1     src/stages/added.cpp includes <Windows.h>, which only src/os/platform_posix.cpp"
  "pwd_h_outside_os         1     src/market/added.cpp includes <pwd.h>, which only src/os/platform_posix.cpp"
)

passed=0
failed=0
for row in "${cases[@]}"; do
  read -r name want_rc want_text <<<"$row"
  tree=$root
  if [ "${file[$name]}" != "-" ]; then
    tree="$tmp/$name"
    mkdir -p "$tree"
    cp -r "$root/src" "$tree/src"
    mkdir -p "$(dirname "$tree/${file[$name]}")"
    printf '%s\n' "${text[$name]}" >"$tree/${file[$name]}"
  fi
  rc=0
  bash "$root/scripts/check-map.sh" "$tree" >"$tmp/$name.out" 2>&1 || rc=$?
  if [ "$rc" -eq "$want_rc" ] && grep -qF -- "$want_text" "$tmp/$name.out"; then
    echo "ok: $name"
    passed=$((passed + 1))
  else
    echo "FAILED: $name: exit status $rc (want $want_rc), output must have \"$want_text\":"
    sed 's/^/  | /' "$tmp/$name.out"
    failed=$((failed + 1))
  fi
done

echo "check_map: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
