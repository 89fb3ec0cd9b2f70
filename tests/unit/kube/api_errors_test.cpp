/*
 * Turns server responses into errors and JSON and pins down how the two kinds of body differ: a
 * Kubernetes Status gives its own message, code and reason, while another body gives a text built
 * from the HTTP status and a quoted excerpt. The predicates for not-found, exists, conflict and
 * denied are tried on wrapped errors, since callers add context before they ask. Decoding goes by
 * the body rather than the content type, and a list body is refused as a whole before an item is
 * handed out. The last test holds locally built errors to the server's texts.
 */
#include "kube/api_errors.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "kube/list_stream.h"

namespace drel::kube {
namespace {

using testing::JSONResponse;
using testing::StatusResponse;

TEST(APIErrors, StatusBodiesKeepReasonAndMessage) {
  struct Case {
    HTTPResponse r;
    std::string text, reason;
    bool notFound, exists, conflict, denied;
  } cases[] = {
      {StatusResponse(404, "NotFound", R"(addons.addons.drel.dev \"x\" not found)"),
       R"(addons.addons.drel.dev "x" not found)", "NotFound", true, false, false, false},
      {StatusResponse(409, "AlreadyExists", R"(secrets \"s\" already exists)"),
       R"(secrets "s" already exists)", "AlreadyExists", false, true, false, false},
      {StatusResponse(409, "Conflict", "the object has been modified"),
       "the object has been modified", "Conflict", false, false, true, false},
      {StatusResponse(422, "Invalid", "spec.x: Invalid value"), "spec.x: Invalid value", "Invalid",
       false, false, false, false},
      {StatusResponse(403, "Forbidden", "cannot list"), "cannot list", "Forbidden", false, false,
       false, false},
      {StatusResponse(401, "Unauthorized", "Unauthorized"), "Unauthorized", "Unauthorized", false,
       false, false, false},
      {StatusResponse(400, "BadRequest",
                      R"(admission webhook \"v.drel.dev\" denied the request: no)"),
       R"(admission webhook "v.drel.dev" denied the request: no)", "BadRequest", false, false,
       false, true},
      // A 404 Status without a reason, or with one no server gives, is not-found.
      {JSONResponse(404, R"({"kind":"Status","code":404,"message":"gone away"})"), "gone away",
       "NotFound", true, false, false, false},
      {StatusResponse(404, "SomethingElse", "no such thing"), "no such thing", "NotFound", true,
       false, false, false},
      {JSONResponse(500, R"({"kind":"Status","code":500})"),
       "the server responded with the status code 500 but did not return more information", "",
       false, false, false, false},
  };
  for (const auto& c : cases) {
    // The extra layer makes the predicates look through the chain, while the code and reason are
    // read from the cause below it.
    util::Error e = util::Wrap(ErrorFromResponse(c.r, "Get \"u\""), "outer");
    EXPECT_EQ(e.Text(), "outer: " + c.text);
    EXPECT_EQ(util::IsNotFound(e), c.notFound) << c.text;
    EXPECT_EQ(util::IsAlreadyExists(e), c.exists) << c.text;
    EXPECT_EQ(util::IsConflict(e), c.conflict) << c.text;
    EXPECT_EQ(util::IsDeniedRequestError(e), c.denied) << c.text;
    EXPECT_EQ(e.Cause()->Code(), c.r.status);
    EXPECT_EQ(e.Cause()->Reason(), c.reason) << c.text;
  }
}

TEST(APIErrors, OtherBodiesNameTheHTTPStatusAndAreNeverNotFound) {
  // A 404 page from something other than the API server says nothing about the object, so the
  // error keeps code 404 but must not count as not-found. The body's trailing newline is absent
  // from the quoted text.
  util::Error html = ErrorFromResponse({404, "<html><body>nginx</body></html>\n", "text/html", ""},
                                       R"(Get "https://h/api/v1/x")");
  EXPECT_EQ(
      html.Text(),
      R"(Get "https://h/api/v1/x": the server responded with HTTP status 404 Not Found and a )"
      R"(body that is not a Kubernetes Status: "<html><body>nginx</body></html>")");
  EXPECT_FALSE(util::IsNotFound(html));
  EXPECT_EQ(html.Code(), 404);
  EXPECT_EQ(ErrorFromResponse({502, "", "", ""}, "Get \"u\"").Text(),
            "Get \"u\": the server responded with HTTP status 502 Bad Gateway and an empty body");
  // The excerpt of a long body is bounded: of 1000 bytes in, 203 bytes follow the opening quote,
  // and the added 1 is the closing quote.
  std::string big(1000, 'x');
  EXPECT_EQ(ErrorFromResponse({500, big, "", ""}, "r").Text().size(),
            std::string("r: the server responded with HTTP status 500 Internal Server Error and a "
                        "body that is not a Kubernetes Status: \"")
                    .size() +
                203 + 1);
}

TEST(APIErrors, MembersOfTheWrongTypeNeverThrow) {
  std::string notStatus =
      "r: the server responded with HTTP status 404 Not Found and a body that is not a "
      "Kubernetes Status: ";
  std::string noInfo =
      "the server responded with the status code 404 but did not return more information";
  // A code in the body replaces the HTTP status only when it is a usable number: 410 wins over
  // 404, but -1, 1e300 and the two huge integers fall back to 404.
  struct Case {
    std::string body, text;
    int code;
  } cases[] = {
      {R"({"kind":5})", notStatus + R"("{\"kind\":5}")", 404},
      {R"({"kind":[]})", notStatus + R"("{\"kind\":[]}")", 404},
      {R"({"kind":{"a":1}})", notStatus + R"("{\"kind\":{\"a\":1}}")", 404},
      {R"({"kind":"Status","message":5,"reason":[],"code":"404"})", noInfo, 404},
      {R"({"kind":"Status","message":"m","code":1e300})", "m", 404},
      {R"({"kind":"Status","message":"m","code":-1})", "m", 404},
      {R"({"kind":"Status","message":"m","code":18446744073709551615})", "m", 404},
      {R"({"kind":"Status","message":"m","code":9223372036854775807})", "m", 404},
      {R"({"kind":"Status","message":"m","code":410})", "m", 410},
  };
  for (const auto& c : cases) {
    util::Error e = ErrorFromResponse({404, c.body, "application/json", ""}, "r");
    EXPECT_EQ(e.Text(), c.text) << c.body;
    EXPECT_EQ(e.Code(), c.code) << c.body;
    // The first test gets NotFound for a Status without a reason whose code is the number 404. No
    // body here carries that number, so the reason stays empty although the HTTP status is 404.
    EXPECT_EQ(e.Reason(), "") << c.body;
  }
}

TEST(APIErrors, UndecodableSuccessBodies) {
  // [1,2] is valid JSON, but the top level has to be an object; the empty body fails too, rather
  // than giving an empty object.
  for (std::string body : {"{\"kind\":\"Addon\",\"meta", "<html>", "[1,2]", ""}) {
    auto r = DecodeResponse({200, body, "application/json", ""}, "Get \"u\"");
    ASSERT_FALSE(r) << body;
    EXPECT_TRUE(
        r.error().Text().starts_with("Get \"u\": unable to decode the response from the server"))
        << r.error().Text();
  }
  EXPECT_TRUE(DecodeResponse({200, "{\"a\":1}", "", ""}, "r"));
}

// A valid object or list followed by a NUL byte and junk is no JSON body: the
// parser must not stop at the NUL as at the end of a C string.
TEST(APIErrors, JunkAfterANulByteIsRefused) {
  // Built by count because a literal taken as a C string would end at the NUL and add nothing.
  std::string nul(1, '\0');
  for (std::string body : {"{\"kind\":\"Addon\"}" + nul + " this is not JSON",
                           R"({"kind":"AddonList","items":[{"a":1}]})" + nul + "junk",
                           "{\"a\":1}" + nul, std::string("{\"a\":1} x")}) {
    auto r = DecodeResponse({200, body, "application/json", ""}, "Get \"u\"");
    ASSERT_FALSE(r) << body;
    EXPECT_NE(r.error().Text().find("invalid character after top-level value"), std::string::npos)
        << r.error().Text();
    int items = 0;
    auto l = DecodeListResponse({200, body, "application/json", ""}, "Get \"u\"",
                                [&](util::Json&&) { ++items; });
    ASSERT_FALSE(l) << body;
    // The second body holds a complete item before the junk, so the callback may run only once the
    // end of the body has been checked.
    EXPECT_EQ(items, 0);
    EXPECT_NE(l.error().Text().find("invalid character after top-level value"), std::string::npos)
        << l.error().Text();
  }
}

TEST(APIErrors, NotFoundErrorLikeTheServers) {
  api::TypeInfo pkgi{"packaging.korvath.dev", "v1alpha1", "PackageInstall", "packageinstalls",
                     true};
  util::Error e = NewNotFoundError(pkgi, "p");
  EXPECT_EQ(e.Text(), R"(packageinstalls.packaging.korvath.dev "p" not found)");
  EXPECT_TRUE(util::IsNotFound(e));
  // The core group has an empty name, so the resource stands alone, without the dot and group of
  // the case above.
  api::TypeInfo secret{"", "v1", "Secret", "secrets", true};
  EXPECT_EQ(NewNotFoundError(secret, "s").Text(), R"(secrets "s" not found)");
  util::Error taken = NewAlreadyExistsError(secret, "s");
  EXPECT_EQ(taken.Text(), R"(secrets "s" already exists)");
  EXPECT_TRUE(util::IsAlreadyExists(taken));
  // Conflict shares code 409, so the reason is what tells the two apart.
  EXPECT_EQ(taken.Code(), 409);
}

}  // namespace
}  // namespace drel::kube
