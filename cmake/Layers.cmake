# The house's floors, lowest first. Each library publishes only its own
# folder: a file sees "base/..." or "link/..." only when its library links
# the library that owns that folder, so an include that points up the house
# does not compile. scripts/check-layers reads the same order from
# scripts/layers.txt and checks the includes themselves (Qt included).

# brindor_publish(target folder...): users of `target` include "folder/..."
# for each folder; nothing else of src/ is on their include path.
function(brindor_publish target)
    set(root "${PROJECT_BINARY_DIR}/include/${target}")
    foreach(folder IN LISTS ARGN)
        if(NOT EXISTS "${root}/${folder}")
            file(MAKE_DIRECTORY "${root}")
            file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${folder}" "${root}/${folder}" SYMBOLIC RESULT failed)
            if(failed)
                # No symbolic links (Windows without the privilege): a copy
                # made at configure time would go stale, so fall back to the
                # whole source root and rely on the layer check alone.
                set(root "${PROJECT_SOURCE_DIR}/src")
                break()
            endif()
        endif()
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE "${root}")
    else()
        target_include_directories(${target} PUBLIC "${root}")
    endif()
endfunction()
