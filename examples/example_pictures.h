// The pictures in examples/, defined in code so they can be made again
// byte for byte (make_examples) and so the tests know what every example
// must convert to.
#pragma once

#include <string>
#include <vector>

#include "tests/support/r42_writer.h"

namespace r42_examples {

struct Example {
    std::string name;  // the file is name + ".r42", its conversion name + ".png"
    r42_testing::R42Picture picture;
};

// photo: a dithered colour gradient, flat: large areas of one colour (long
// runs), tiny: a single pixel, comment: an odd width and a comment with
// bytes that need escaping.
std::vector<Example> ExamplePictures();

}  // namespace r42_examples
