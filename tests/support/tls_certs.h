// Throwaway TLS material for local test servers, made afresh at test time.
#pragma once

#include <string>
#include <vector>

struct TestCertificates {
  std::string caPem;    // a self-signed CA certificate
  std::string certPem;  // a server certificate for 127.0.0.1, localhost and the names asked for, signed by that CA
  std::string keyPem;   // the server certificate's private key
};

// Makes a new CA and server certificate (P-256 keys, valid from an hour ago for two days); the
// server certificate also holds `dnsNames`, for tests that give 127.0.0.1 other host names.
// Throws std::runtime_error when OpenSSL fails.
TestCertificates makeTestCertificates(const std::vector<std::string>& dnsNames = {});

// A TLS server context (an SSL_CTX*, for SSL_CTX_free) that presents `certs`' server certificate.
// Throws std::runtime_error when OpenSSL fails.
void* newServerTlsContext(const TestCertificates& certs);

// Writes `text` to a new file in the temporary directory and returns its path; `tag` goes into the
// file name. The caller removes the file.
std::string writeTempFile(const std::string& tag, const std::string& text);
