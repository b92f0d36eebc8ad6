# The rules of the layers, held by the compiler: a header of a layer above,
# included where the rules forbid it, is not found. Each case compiles one
# include with exactly the include roots the layer's own code has, and passes
# only when the compiler reports that header missing.
#   layer_rule(<name> <layer> <forbidden header>)
function(layer_rule name layer header)
  get_target_property(roots ${layer} FOURIER_LAYER_ROOTS)
  list(TRANSFORM roots PREPEND "-I")
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/layering/${name}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  add_test(NAME layering.${name}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only ${roots} ${probe})
  string(REPLACE "." "\\." pattern "${header}")
  set_tests_properties(layering.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory")
endfunction()

layer_rule(platform_sees_no_record_io platform recordio/error_report.h)
layer_rule(platform_sees_no_transform platform transform/numerics/sample_buffer.h)
layer_rule(text_sees_no_unit recordio_text recordio/unit.h)
layer_rule(text_sees_no_list recordio_text recordio/list/list_item.h)
layer_rule(numerics_sees_no_record_io transform_numerics recordio/text/real_item_text.h)
layer_rule(numerics_sees_no_run transform_numerics transform/run/settings.h)
layer_rule(record_io_sees_no_transform recordio_list transform/numerics/sample_buffer.h)
layer_rule(record_io_sees_no_run recordio_list transform/run/result_writer.h)
