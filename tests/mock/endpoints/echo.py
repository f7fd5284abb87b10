"""/echo: answers with what it received (method, query, headers, body), as
JSON. It shows the shape of an endpoint module."""

from mockcore import Answer, endpoint


@endpoint("/echo", prefix=True)
def echo(request):
    return Answer.json(200, {
        "method": request.method,
        "path": request.path,
        "query": request.query,
        "headers": [[n, v] for n, v in request.headers],
        "body": request.body.decode("utf-8", "replace"),
    })
