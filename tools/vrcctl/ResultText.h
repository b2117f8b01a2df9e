#pragma once
// Meaning of the library's result codes, for people reading vrcctl's output.

namespace vrcctl {

const char* ResultText(int result);

}  // namespace vrcctl
