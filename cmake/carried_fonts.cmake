# The sixteen font faces the program carries (the layout embeds them, the page serves them), from the
# Debian font packages. Each file's SHA-256 is recorded so that a package update that changes a face stops
# the build.
set(OV_LAYOUT_LIBERATION_DIR /usr/share/fonts/truetype/liberation2 CACHE PATH
  "folder holding the fonts-liberation2 faces")
set(OV_LAYOUT_CROSEXTRA_DIR /usr/share/fonts/truetype/crosextra CACHE PATH
  "folder holding the fonts-crosextra-carlito and fonts-crosextra-caladea faces")
set(ov_carried_faces
  "${OV_LAYOUT_LIBERATION_DIR}/LiberationSerif-Regular.ttf|29d12439831b7f59194efec85872f24f54eff05738933f9a860220d2abff88ba|fonts-liberation2"
  "${OV_LAYOUT_LIBERATION_DIR}/LiberationSerif-Bold.ttf|446a4421f297698427170fd7db20e59169a4188baaaf940e9bea58af6341a723|fonts-liberation2"
  "${OV_LAYOUT_LIBERATION_DIR}/LiberationSerif-Italic.ttf|c1830c433ab41379f1139fac388989d37c9f08c81e1bd643efdcc7946db30753|fonts-liberation2"
  "${OV_LAYOUT_LIBERATION_DIR}/LiberationSerif-BoldItalic.ttf|36dd6965be8915f6d7efb259757f1f7546a7c6f72c53a20bbe4ae7092f2cd558|fonts-liberation2"
  "${OV_LAYOUT_LIBERATION_DIR}/LiberationSans-Regular.ttf|8d91388f1d3604b3b8ae0e3ee2d140e50cd6122f9214514f4aca772540a4076d|fonts-liberation2"
  "${OV_LAYOUT_LIBERATION_DIR}/LiberationSans-Bold.ttf|ba0e0dc3f7aca5b0afbc31e800531ee43be3aa79ae35b2ef1f6470a9547765c4|fonts-liberation2"
  "${OV_LAYOUT_LIBERATION_DIR}/LiberationSans-Italic.ttf|01f559e5c501d3d5777647c6a92b3ff37a4523bcf4f3b6e97ae052af567618b1|fonts-liberation2"
  "${OV_LAYOUT_LIBERATION_DIR}/LiberationSans-BoldItalic.ttf|15c1068175252e4adee6d3721bf74064ffe437f679d9dbaeacd03fa7711a041b|fonts-liberation2"
  "${OV_LAYOUT_CROSEXTRA_DIR}/Carlito-Regular.ttf|b4ff23ba370cc95a3c349336b73f9c28514a1371210f89832efc85c4b1ea7131|fonts-crosextra-carlito"
  "${OV_LAYOUT_CROSEXTRA_DIR}/Carlito-Bold.ttf|0f62ab34ad5d079a0a28fac01bcf7c7a724a4db4d6cb99cab9cabff382fbb80f|fonts-crosextra-carlito"
  "${OV_LAYOUT_CROSEXTRA_DIR}/Carlito-Italic.ttf|718a0663864d37a4868220a19b9668a5fe10a46197f6df367b4c2c30c04c026c|fonts-crosextra-carlito"
  "${OV_LAYOUT_CROSEXTRA_DIR}/Carlito-BoldItalic.ttf|380764b6898d7b73ceae6384b2958b196d2a0428962ef3adf138d27947228666|fonts-crosextra-carlito"
  "${OV_LAYOUT_CROSEXTRA_DIR}/Caladea-Regular.ttf|f1e899278b7b4491aba5b6a8253c4b04c050cc59b21865be5c37559a775153cd|fonts-crosextra-caladea"
  "${OV_LAYOUT_CROSEXTRA_DIR}/Caladea-Bold.ttf|ae3cb2dcbc925809dd29d2a44e9802211cab66be541bacbfc9c08c74b27c3742|fonts-crosextra-caladea"
  "${OV_LAYOUT_CROSEXTRA_DIR}/Caladea-Italic.ttf|4359a8e24f748b6447b1ff6d7a174febe70961d29f8bb8634b56dacd740a3deb|fonts-crosextra-caladea"
  "${OV_LAYOUT_CROSEXTRA_DIR}/Caladea-BoldItalic.ttf|ccabaa7b7e2fdf253d2b1a5fa699dd8a3df8d835a9eb285ad82631a677eb76c0|fonts-crosextra-caladea")

# ov_carried_fonts(<var>): the carried faces' files, in the order above, each checked against its digest.
function(ov_carried_fonts var)
  set(files)
  foreach(entry IN LISTS ov_carried_faces)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 file)
    list(GET parts 1 want)
    list(GET parts 2 package)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing (Debian package ${package}; run scripts/setup)")
    endif()
    file(SHA256 ${file} got)
    if(NOT got STREQUAL want)
      message(FATAL_ERROR "${file} (Debian package ${package}) has SHA-256 ${got}, "
        "not the recorded ${want}. The package changed the face: check the new file's metrics and "
        "licence, then record its digest in cmake/carried_fonts.cmake.")
    endif()
    list(APPEND files ${file})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()
