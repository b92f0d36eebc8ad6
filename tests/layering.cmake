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

# platform: the bottom, it sees nothing of the program.
layer_rule(platform_sees_no_record_io platform recordio/report/error_report.h)
layer_rule(platform_sees_no_transform platform transform/numerics/sample_buffer.h)
# report: below the units (end_run closes them through the actions
# registered at start-up).
layer_rule(report_sees_no_unit recordio_report recordio/units/unit.h)
# text: number text and input, independent of any unit.
layer_rule(text_sees_no_unit recordio_text recordio/units/unit.h)
layer_rule(text_sees_no_report recordio_text recordio/report/error_report.h)
layer_rule(text_sees_no_list recordio_text recordio/list/list_item.h)
# units: below the statements and the process start-up.
layer_rule(units_see_no_list recordio_units recordio/list/list_read.h)
layer_rule(units_see_no_process recordio_units recordio/process/startup.h)
# list: the statements, below the process start-up.
layer_rule(list_sees_no_process recordio_list recordio/process/console_events.h)
# numerics: only the platform.
layer_rule(numerics_sees_no_record_io transform_numerics recordio/text/real_item_text.h)
layer_rule(numerics_sees_no_run transform_numerics transform/run/settings.h)
# Nothing of the record I/O layer sees the transform program.
layer_rule(process_sees_no_transform recordio_process transform/run/run_driver.h)
layer_rule(list_sees_no_transform recordio_list transform/numerics/sample_buffer.h)
layer_rule(list_sees_no_run recordio_list transform/run/result_writer.h)
