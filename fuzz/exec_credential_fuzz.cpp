// What an exec credential plugin prints, for both API versions, and the
// check of the client key it hands over.
#include "fuzz/fuzz.h"
#include "kube/exec_credential.h"
#include "kube/pem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = drel::fuzz::Text(data, size);
  for (const char* version :
       {"client.authentication.k8s.io/v1", "client.authentication.k8s.io/v1beta1"}) {
    auto c = drel::kube::ParseExecCredential(text, version);
    if (c) (void)drel::kube::CheckClientKey(c->clientKeyData, "the plugin's clientKeyData");
  }
  return 0;
}
