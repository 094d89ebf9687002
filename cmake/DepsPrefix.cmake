# Where tools/setup-deps.sh installs the third-party static libraries of one
# target: $ZQ_DEPS_CACHE/<triplet>, by default under /var/cache/zqlib-deps.
if(DEFINED ENV{ZQ_DEPS_CACHE} AND NOT "$ENV{ZQ_DEPS_CACHE}" STREQUAL "")
  set(ZQ_DEPS_PREFIX "$ENV{ZQ_DEPS_CACHE}/${ZQ_TRIPLET}")
else()
  set(ZQ_DEPS_PREFIX "/var/cache/zqlib-deps/${ZQ_TRIPLET}")
endif()
