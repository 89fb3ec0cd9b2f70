// What an exec credential plugin prints, for both API versions.
#include "fuzz/fuzz.h"
#include "kube/exec_credential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = drel::fuzz::Text(data, size);
  for (const char* version :
       {"client.authentication.k8s.io/v1", "client.authentication.k8s.io/v1beta1"}) {
    (void)drel::kube::ParseExecCredential(text, version);
  }
  return 0;
}
