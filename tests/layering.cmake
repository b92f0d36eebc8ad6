# The rules of the layers, held by the compiler: a header of a layer above,
# included where the rules forbid it, is not found. Each case compiles one
# include with exactly the include roots the layer's own code has, and passes
# only when the compiler reports that header missing.
#   layer_rule(<Name> <layer> <forbidden header>)
function(layer_rule name layer header)
  get_target_property(roots ${layer} FOURIER_LAYER_ROOTS)
  list(TRANSFORM roots PREPEND "-I")
  set(probe ${CMAKE_CURRENT_BINARY_DIR}/layering/${name}.cpp)
  file(WRITE ${probe} "#include \"${header}\"\n")
  add_test(NAME Layering.${name}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only ${roots} ${probe})
  string(REPLACE "." "\\." pattern "${header}")
  set_tests_properties(Layering.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}: No such file or directory")
endfunction()

# platform: the bottom, it sees nothing of the program.
layer_rule(PlatformSeesNoRecordIo platform recordio/report/error_report.h)
layer_rule(PlatformSeesNoTransform platform transform/numerics/sample_buffer.h)
# report: below the units (end_run closes them through the actions
# registered at start-up).
layer_rule(ReportSeesNoUnit recordio_report recordio/units/unit.h)
# text: number text and input, independent of any unit.
layer_rule(TextSeesNoUnit recordio_text recordio/units/unit.h)
layer_rule(TextSeesNoReport recordio_text recordio/report/error_report.h)
layer_rule(TextSeesNoList recordio_text recordio/list/list_item.h)
# units: below the statements and the process start-up.
layer_rule(UnitsSeeNoList recordio_units recordio/list/list_read.h)
layer_rule(UnitsSeeNoProcess recordio_units recordio/process/startup.h)
# list: the statements, below the process start-up.
layer_rule(ListSeesNoProcess recordio_list recordio/process/console_events.h)
# numerics: only the platform.
layer_rule(NumericsSeesNoRecordIo transform_numerics recordio/text/real_item_text.h)
layer_rule(NumericsSeesNoRun transform_numerics transform/run/settings.h)
# Nothing of the record I/O layer sees the transform program.
layer_rule(ProcessSeesNoTransform recordio_process transform/run/run_driver.h)
layer_rule(ListSeesNoTransform recordio_list transform/numerics/sample_buffer.h)
layer_rule(ListSeesNoRun recordio_list transform/run/result_writer.h)
