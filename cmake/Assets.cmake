# Fonts and icons compiled into the app's resources.
# Rajdhani comes as WOFF2 and is turned into TrueType at build time; icons are
# SVG artwork copied under the asset names the views use.

set(_rajdhani ${VELMARINTH_DEPS_DIR}/rajdhani/files)
set(_lucide ${VELMARINTH_DEPS_DIR}/lucide-static/icons)
set(_assets ${CMAKE_BINARY_DIR}/assets)

if(NOT EXISTS ${_rajdhani} OR NOT EXISTS ${_lucide})
  message(FATAL_ERROR "Third-party assets missing in ${VELMARINTH_DEPS_DIR}: run scripts/setup")
endif()

set(_font_files)
foreach(pair "Regular;400" "Medium;500" "SemiBold;600" "Bold;700")
  list(GET pair 0 _style)
  list(GET pair 1 _weight)
  set(_out ${_assets}/fonts/Rajdhani-${_style}.ttf)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_assets}/fonts
    COMMAND ${CMAKE_COMMAND} -E copy ${_rajdhani}/rajdhani-latin-${_weight}-normal.woff2 ${_assets}/fonts/Rajdhani-${_style}.woff2
    COMMAND woff2_decompress ${_assets}/fonts/Rajdhani-${_style}.woff2
    COMMAND ${CMAKE_COMMAND} -E rm -f ${_assets}/fonts/Rajdhani-${_style}.woff2
    DEPENDS ${_rajdhani}/rajdhani-latin-${_weight}-normal.woff2
    VERBATIM)
  list(APPEND _font_files ${_out})
endforeach()

# asset name -> artwork file
set(_icon_map
  "Film02=film" "Recording02=circle-dot" "Settings01=settings" "PlusCircle=circle-plus"
  "Users01=users" "User01=user" "Microphone01=mic" "MicrophoneOff01=mic-off"
  "VolumeMax=volume-2" "SearchSm=search" "Camera01=camera" "Copy01=copy"
  "File06=file-text" "Headphones01=headphones" "UserPlus01=user-plus"
  "ArrowUpCircle=circle-arrow-up" "ArrowCircleUp=circle-arrow-up"
  "AlertTriangle=triangle-alert" "AlignLeft=align-left" "Bookmark=bookmark"
  "BookmarkAdd=bookmark-plus" "Check=check" "ChevronLeft=chevron-left"
  "UserCircle=circle-user" "VideoRecorder=video" "VideoRecorderOff=video-off"
  "XCircle=circle-x" "Plus=plus" "Headphones=headphones"
  # System symbols the screens name, drawn with the same artwork set.
  "play.fill=play" "pause.fill=pause" "hare.fill=rabbit" "tortoise.fill=turtle" "eye=eye"
  "plus=plus" "xmark=x" "checkmark=check" "phone.down.fill=phone-off"
  "arrow.counterclockwise=rotate-ccw" "chevron.down=chevron-down" "folder=folder"
  "trash=trash-2" "clock=clock" "film=film" "film.fill=film"
  "checkmark.circle.fill=circle-check" "xmark.circle.fill=circle-x" "plus.circle=circle-plus"
  "gobackward.5=rotate-ccw" "goforward.5=rotate-cw" "exclamationmark.triangle=triangle-alert"
  "arrow.up.circle.fill=circle-arrow-up" "sidebar.right=panel-right"
  "square.and.arrow.up=share" "textformat.size.larger=a-arrow-up"
  "textformat.size.smaller=a-arrow-down" "waveform=audio-waveform" "circle=circle"
  "arrow.up.left.and.arrow.down.right=maximize" "speaker.wave.2.fill=volume-2"
  "speaker.slash.fill=volume-x")
set(_icon_files)
foreach(entry ${_icon_map})
  string(REPLACE "=" ";" entry ${entry})
  list(GET entry 0 _name)
  list(GET entry 1 _file)
  set(_out ${_assets}/icons/${_name}.svg)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E copy ${_lucide}/${_file}.svg ${_out}
    DEPENDS ${_lucide}/${_file}.svg VERBATIM)
  list(APPEND _icon_files ${_out})
endforeach()

set_source_files_properties(${_font_files} ${_icon_files} PROPERTIES GENERATED TRUE)
qt_add_resources(velmarinth_core velmarinth_assets
  PREFIX "/"
  BASE ${_assets}
  FILES ${_font_files} ${_icon_files})
