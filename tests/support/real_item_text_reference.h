// The texts of real items built the slow, literal way: the first rounding
// and the second one each made by the standard library's exact conversion,
// with the processor's flush-to-zero and denormals-are-zero modes switched
// off around them. recordio::real_item_text must agree with it for every
// value; the unit test and the exhaustive check compare the two. It lives
// with the tests so that the program carries none of it.
#pragma once

namespace test_support {

// Writes the text of `value` as a single- or double-precision real item into
// out (recordio::single_width or double_width characters, no terminator).
void real_item_text_reference(float value, char* out);
void real_item_text_reference(double value, char* out);

} // namespace test_support
