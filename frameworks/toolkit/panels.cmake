# The toolkit's view controllers: the controller base, the slide-up panel, the tooltip popover
# and the about box and copyright windows, with their tests.
target_sources(BRVToolkit PRIVATE
  src/ViewController.cpp
  src/SlideUpPanel.cpp
  src/TooltipPopover.cpp
  src/AboutBox.cpp
  include/brvtoolkit/AboutBox.h
  include/brvtoolkit/ViewController.h
  include/brvtoolkit/SlideUpPanel.h
  include/brvtoolkit/TooltipPopover.h)

velmora_add_test(BRVToolkitPanelTests LABEL toolkit
  SOURCES
    tests/ViewControllerTests.cpp
    tests/SlideUpPanelTests.cpp
    tests/TooltipPopoverTests.cpp
    tests/AboutBoxTests.cpp
  LIBS BRVToolkit VLLog Qt6::Widgets Qt6::Test)
