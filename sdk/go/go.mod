module sorvi/client

go 1.19
