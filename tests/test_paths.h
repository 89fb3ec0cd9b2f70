#pragma once
// Where the tests find the built programs and the source tree (fixtures,
// CRDs); defined in a file generated at configure time (drel_test_paths).

namespace drel::test_paths {

const char* BinDir();     // the build's bin/: tarn-addon, kube-emulator
const char* SourceDir();  // the root of the source tree

}  // namespace drel::test_paths
