# Links the tray icon PNG into the core as pictavo_tray_icon_png … _end, the way the page
# bundle is carried, so the icon can never go missing next to the binary.
set(TRAY_ICON_PNG ${CMAKE_SOURCE_DIR}/assets/tray-icon.png)
set(TRAY_ICON_ASM ${CMAKE_CURRENT_BINARY_DIR}/tray_icon_data.S)
pictavo_embed_files(${TRAY_ICON_ASM} pictavo_tray_icon_png ${TRAY_ICON_PNG})
set_source_files_properties(${TRAY_ICON_ASM} PROPERTIES OBJECT_DEPENDS ${TRAY_ICON_PNG})
target_sources(pictavo_core PRIVATE ${TRAY_ICON_ASM})
